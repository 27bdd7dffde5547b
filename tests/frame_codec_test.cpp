// Whole frames composed and read as a master or a host does, with the
// driver's character rules: golden frames, and every way a frame read off a
// line can be damaged.
#include "common/frame_codec.h"
#include "common/hex_rules.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using frames::frame;
using frames::frameWithLrc;

namespace {

// The string is sized by encodedFrameLength and encodeFrame writes straight into it, so the two
// must agree: six bytes need 2 * 6 + 5 = 17 characters. If fewer are written, '?' stays in the
// text and the length check reports it.
std::string encoded(const std::vector<unsigned char> &bytes)
{
    std::string out(static_cast<size_t>(encodedFrameLength(static_cast<int>(bytes.size()))), '?');
    const int length = encodeFrame(bytes.data(), static_cast<int>(bytes.size()), &out[0]);
    EXPECT_EQ(static_cast<int>(out.size()), length);
    return out;
}

// bytes is cut to the count that decodeFrame reported, whatever result says, so a case can check
// what a rejected frame leaves behind.
struct Decoded {
    int result;
    std::vector<unsigned char> bytes;
};

Decoded decoded(const std::string &text, int capacity = 300)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(capacity), 0xEE);
    // decodeFrame has to set the count on failure too: left at -1, it would turn into a huge size
    // and resize would throw.
    int count = -1;
    const int result =
        decodeFrame(text.data(), static_cast<int>(text.size()), bytes.data(), capacity, &count);
    bytes.resize(static_cast<size_t>(count));
    return {result, bytes};
}

TEST(EncodeFrame, WritesUppercaseHexTheLrcAndCrLf)
{
    // The bytes sum to 05, and 0x100 - 0x05 gives the LRC FB.
    EXPECT_EQ(":010300000001FB\r\n", encoded({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(":0183027A\r\n", encoded({0x01, 0x83, 0x02}));
    // A sum that is a multiple of 256 has the LRC 00.
    EXPECT_EQ(":010300FC000000\r\n", encoded({0x01, 0x03, 0x00, 0xFC, 0x00, 0x00}));
    EXPECT_EQ(":AB55\r\n", encoded({0xAB}));
    // With no bytes the sum is 0, which makes a frame of just five characters.
    EXPECT_EQ(":00\r\n", encoded({}));
}

TEST(EncodeFrame, EveryByteValueRoundTrips)
{
    std::vector<unsigned char> all;
    for (int value = 0; value < 256; ++value)
        all.push_back(static_cast<unsigned char>(value));
    const std::string text = encoded(all);
    const Decoded back = decoded(text);
    EXPECT_EQ(FRAME_DECODED, back.result);
    EXPECT_EQ(all, back.bytes);
    EXPECT_EQ(std::string::npos, text.find_first_of("abcdef"));
}

TEST(DecodeFrame, JudgesFramesReadOffALine)
{
    // A frame with both a stray character and an odd length is FRAME_NOT_HEX, as the cases with a
    // space and a high byte show. Among the failures, a wrong LRC alone hands back bytes. The NUL
    // case passes its length, 9, because the string would otherwise end at the NUL; the high
    // byte's literal is split because \xB3 would take the F and C as further hex digits.
    const struct {
        const char *what;
        std::string text;
        int result;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"a read reply",
         frame("0103041234ABCD"),
         FRAME_DECODED,
         {0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}},
        {"lowercase digits and LRC",
         ":0103041234abcd3a\r\n",
         FRAME_DECODED,
         {0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}},
        {"an exception reply", ":0183027A\r\n", FRAME_DECODED, {0x01, 0x83, 0x02}},
        {"no message bytes", ":00\r\n", FRAME_DECODED, {}},
        {"a wrong LRC keeps the bytes",
         frameWithLrc("010302ABCD", "00"),
         FRAME_BAD_LRC,
         {0x01, 0x03, 0x02, 0xAB, 0xCD}},
        {"empty", "", FRAME_UNDELIMITED, {}},
        {"only CR LF", "\r\n", FRAME_UNDELIMITED, {}},
        {"four characters", ":0\r\n", FRAME_UNDELIMITED, {}},
        {"no colon", frame("0103").substr(1), FRAME_UNDELIMITED, {}},
        {"another first character", ";0103FC\r\n", FRAME_UNDELIMITED, {}},
        {"LF only", ":0103FC\n", FRAME_UNDELIMITED, {}},
        {"LF CR", ":0103FC\n\r", FRAME_UNDELIMITED, {}},
        {"cut before LF", ":0103FC\r", FRAME_UNDELIMITED, {}},
        {"a letter that is no digit", ":01G3FC\r\n", FRAME_NOT_HEX, {}},
        {"a space", ":01 03FC\r\n", FRAME_NOT_HEX, {}},
        {"a second colon", ":01:03FC\r\n", FRAME_NOT_HEX, {}},
        {"a NUL byte", std::string(":01\0003FC\r\n", 9), FRAME_NOT_HEX, {}},
        {"a high byte",
         ":01\xB3"
         "FC\r\n",
         FRAME_NOT_HEX,
         {}},
        {"a CR inside", ":01\r03FC\r\n", FRAME_NOT_HEX, {}},
        {"an odd number of characters", ":0103F\r\n", FRAME_ODD_CHARS, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decoded(c.text);
        EXPECT_EQ(c.result, d.result);
        EXPECT_EQ(c.bytes, d.bytes);
    }
}

TEST(DecodeFrame, NeverWritesMoreBytesThanThereIsRoomFor)
{
    const std::string text = frame("0103041234ABCD");  // seven message bytes
    // The LRC takes no room: seven message bytes decode into a capacity of exactly 7.
    EXPECT_EQ(FRAME_DECODED, decoded(text, 7).result);
    // One byte more than the capacity of 6 passed below, so a write past the limit lands in
    // room[6] and replaces the 0xEE.
    std::vector<unsigned char> room(7, 0xEE);
    int count = -1;
    EXPECT_EQ(FRAME_TOO_LONG,
              decodeFrame(text.data(), static_cast<int>(text.size()), room.data(), 6, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0xEE, room[6]);
}

TEST(DecodeFrame, ANullFrameIsNoFrame)
{
    // A null pointer with a plausible length must be turned down before a character is read, and
    // the count still set.
    unsigned char bytes[4];
    int count = -1;
    EXPECT_EQ(FRAME_UNDELIMITED, decodeFrame(nullptr, 17, bytes, 4, &count));
    EXPECT_EQ(0, count);
}

TEST(IsHexDigitChar, AcceptsBothCasesAndNothingElse)
{
    std::string accepted;
    // Characters are collected in code order, hence digits first, then uppercase, then lowercase.
    for (int c = 0; c < 256; ++c) {
        if (isHexDigitChar(static_cast<unsigned char>(c)))
            accepted += static_cast<char>(c);
    }
    EXPECT_EQ("0123456789ABCDEFabcdef", accepted);
}

}  // namespace
