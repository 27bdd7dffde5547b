// The frame record's layout as this build lays it out. A host built for the
// same target copies records byte for byte, so the offsets must be the
// fixed ones on a 32-bit target.
#include <modbus_ascii_slave/intf.h>

#include <gtest/gtest.h>

#include <cstddef>

TEST(RecordLayout, SizeAndOffsets)
{
    const bool target32 = sizeof(void *) == 4;
    const size_t text = target32 ? 4 : 8;
    const size_t textOffset = target32 ? 1052 : 1056;  // pointer-aligned on 64-bit
    EXPECT_EQ(sizeof(QString), text);
    EXPECT_EQ(offsetof(FRAME_PRO, frameData), 0u);
    EXPECT_EQ(offsetof(FRAME_PRO, frameLen), 1024u);
    EXPECT_EQ(offsetof(FRAME_PRO, frameInt1), 1028u);
    EXPECT_EQ(offsetof(FRAME_PRO, frameInt5), 1044u);
    EXPECT_EQ(offsetof(FRAME_PRO, frameInt6), 1048u);
    EXPECT_EQ(offsetof(FRAME_PRO, frameText), textOffset);
    EXPECT_EQ(offsetof(FRAME_PRO, frameInt7), textOffset + text);
    EXPECT_EQ(offsetof(FRAME_PRO, frameInt8), textOffset + text + 4);
    EXPECT_EQ(offsetof(FRAME_PRO, frameExtra), textOffset + text + 8);
    EXPECT_EQ(sizeof(FRAME_PRO), target32 ? 2088u : 2096u);
}

TEST(RecordLayout, NewRecordIsZeroWithAnEmptyText)
{
    FRAME_PRO record;
    EXPECT_EQ(record.frameLen, 0);
    EXPECT_TRUE(record.frameText.isEmpty());
    for (char c : record.frameData)
        ASSERT_EQ(c, 0);
    for (char c : record.frameExtra)
        ASSERT_EQ(c, 0);
}
