// What the host reads off frames for its counters, and the counters' text.
#include "counters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// bad is the answer hasBadLrc must give; false stands both for a matching LRC and for a frame that
// is not judged at all.
struct LrcCase {
    const char *frame;
    bool bad;
};

class BadLrc : public ::testing::TestWithParam<LrcCase> {};

TEST_P(BadLrc, JudgesTheLrcCharacters)
{
    EXPECT_EQ(frameFacts::hasBadLrc(QByteArray(GetParam().frame)), GetParam().bad)
        << GetParam().frame;
}

// The LRC is the two's complement of the byte sum: 01 + 03 + 02 = 06 gives FA, so FB is bad. With
// station 02 the sum is 07 and the LRC F9.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLrc,
    ::testing::Values(LrcCase{":010300000002FA\r\n", false}, LrcCase{":010300000002FB\r\n", true},
                      LrcCase{":010300000002fa\r\n", true},   // LRC must be capitals
                      LrcCase{":0103000a0002F0\r\n", false},  // lowercase data decodes
                      LrcCase{":020300000002F9\r\n", false},  // any station is judged
                      LrcCase{":020300000002FA\r\n", true},
                      LrcCase{":0103FC00000000\r\n", false},    // sum 256: LRC 00
                      LrcCase{":010300000002XFA\r\n", false},   // even length: X is no byte
                      LrcCase{":01030000000ZFA\r\n", false}));  // not hexadecimal: not judged

TEST(FrameFacts, StationAndExceptionCode)
{
    // Station 0 is a real answer, so a text without the leading colon must give -1 instead.
    EXPECT_EQ(frameFacts::station(QByteArray(":00060001000AEF\r\n")), 0);
    // The closing 01 is not the matching LRC (06), yet the station is still read, here from
    // lowercase digits.
    EXPECT_EQ(frameFacts::station(QByteArray(":f70300000001\r\n")), 0xF7);
    EXPECT_EQ(frameFacts::station(QByteArray("010300")), -1);
    // Function 83 is 03 with its high bit set, which marks an exception reply; the next byte is
    // the code. A plain 03 reply gives 0.
    EXPECT_EQ(frameFacts::exceptionCode(QByteArray(":0183027A\r\n")), 2);
    EXPECT_EQ(frameFacts::exceptionCode(QByteArray(":01830874\r\n")), 8);
    EXPECT_EQ(frameFacts::exceptionCode(QByteArray(":0103041234ABCD3A\r\n")), 0);
}

TEST(Counters, ReportNamesEveryCounterAndTheExceptionCodes)
{
    Counters c;
    // The plain counters all get different numbers, so two swapped report lines would fail the
    // comparison.
    c.framesReceived = 12;
    c.malformed = 1;
    c.otherStation = 2;
    c.broadcasts = 3;
    c.repliesSent = 6;
    // The index is the exception code. The total is 2 + 1 = 3, and codes with no replies stay out
    // of the report line.
    c.exceptionReplies[2] = 2;
    c.exceptionReplies[8] = 1;
    c.badLrc = 4;
    c.partialDropped = 5;
    EXPECT_EQ(c.exceptionRepliesTotal(), 3u);
    EXPECT_EQ(c.report().toStdString(),
              "counters\n"
              "  frames received         12\n"
              "  malformed               1\n"
              "  for another station     2\n"
              "  broadcasts              3\n"
              "  replies sent            6\n"
              "  exception replies       3 (code 2: 2, code 8: 1)\n"
              "  bad LRC                 4\n"
              "  partial frames dropped  5\n");
}

}  // namespace
