// The character rules, frame validation and reply composition, reached
// directly through the driver's internals.
#include "common/hex_rules.h"
#include "common/hex_table.h"
#include "framing/frame_check.h"
#include "framing/reply.h"
#include "modbus_ascii_slave.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using frames::frame;
using frames::frameWithLrc;

namespace {

// Takes frameLen characters instead of stopping at a NUL, so a wrong length shows up as a wrong
// text.
std::string queuedText(int index)
{
    const FRAME_PRO &record = driver.sendFrameList.at(index);
    return std::string(record.frameData, static_cast<size_t>(record.frameLen));
}

// The station is set on the shared driver and stays set after the call, so a test that calls
// check_rcv_data directly has to set it itself.
int check(const std::string &text, int stationNo = 1)
{
    driver.stationNo = stationNo;
    return check_rcv_data(reinterpret_cast<const unsigned char *>(text.data()),
                          static_cast<int>(text.size()));
}

// The reply functions put their record into the queue of the one shared driver. Clearing it before
// and after keeps a reply from leaking into the next test, and station 1 is set again because
// other tests change it.
class Replies : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver.sendFrameList.clear();
        driver.stationNo = 1;
    }
    void TearDown() override { driver.sendFrameList.clear(); }
};

}  // namespace

TEST(HexDigitValue, EveryByteValue)
{
    for (int c = 0; c < 256; ++c) {
        // Bytes that are no hex digits have values too, and these must be kept: check_rcv_data
        // accepts frames that hold such characters. 'G' gives (10 + 6) % 16 = 0, 'Z' gives 35 % 16
        // = 3 and 0xFF gives 200 % 16 = 8.
        int expected;
        // The order of the branches matters: '@' has to be caught before the last one, whose
        // formula would give it 9.
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= ':' && c <= '?')
            expected = 10 + (c - ':');
        else if (c < '0' || c == '@')
            expected = 0;
        else  // above "@": "A" is 10, and the values repeat every 16 bytes
            expected = (10 + (c - 'A')) % 16;
        ASSERT_EQ(hexDigitValue(static_cast<unsigned char>(c)), expected) << "byte " << c;
    }
}

TEST(HexDigitValue, Landmarks)
{
    const struct {
        unsigned char byte;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
        {':', 10}, {'?', 15}, {'@', 0},  {'G', 0},  {'g', 0},  {'H', 1},
        {'Z', 3},  {' ', 0},  {0x00, 0}, {0x2F, 0}, {0x80, 9}, {0xFF, 8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hexDigitValue(c.byte), c.value) << "byte " << int(c.byte);
}

TEST(HexPairValue, HighHalfFirst)
{
    // The first character counts sixteen times. A character that is no digit takes its
    // hexDigitValue: '@' is 0, so "@1" reads as 1, which is how a frame for station "@1" reaches
    // station 1.
    EXPECT_EQ(hexPairValue('0', '0'), 0);
    EXPECT_EQ(hexPairValue('F', 'F'), 255);
    EXPECT_EQ(hexPairValue('a', 'B'), 0xAB);
    EXPECT_EQ(hexPairValue('1', '0'), 16);
    EXPECT_EQ(hexPairValue('@', '1'), 1);
    EXPECT_EQ(hexPairValue('0', 'G'), 0);
}

TEST(HexDigitChar, UppercaseOnly)
{
    std::string digits;
    for (int v = 0; v < 16; ++v)
        digits += hexDigitChar(v);
    EXPECT_EQ(digits, "0123456789ABCDEF");
}

TEST(LrcValue, TwosComplementOfTheLowByteOfTheSum)
{
    const unsigned char five[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    const unsigned char wrap[] = {0x01, 0x03, 0x00, 0xFC, 0x00, 0x00};
    const unsigned char big[] = {0xFF, 0xFF, 0xFF};
    // The sums are 0x05, 0x100 and 0x2FD. The low byte alone is negated: 0xFD gives 0x03, and a
    // low byte of 0 stays 0 instead of becoming 0x100.
    EXPECT_EQ(lrcValue(five, 6), 0xFB);
    EXPECT_EQ(lrcValue(wrap, 6), 0x00);
    EXPECT_EQ(lrcValue(big, 3), 0x03);
    EXPECT_EQ(lrcValue(five, 0), 0x00);
}

TEST(LrcOfSum, TwosComplementOfTheLowByteOfTheSum)
{
    EXPECT_EQ(lrcOfSum(0x01 + 0x03 + 0x01), 0xFB);
    EXPECT_EQ(lrcOfSum(0x01 + 0x03 + 0xFC), 0x00);
    EXPECT_EQ(lrcOfSum(0xFF + 0xFF + 0xFF), 0x03);
    EXPECT_EQ(lrcOfSum(0), 0x00);
}

TEST(SumHexPairs, SumsTheBytesThePairsStandFor)
{
    const std::string pairs = "010300000001ffFF";
    // The count is in pairs, so 8 covers the 16 characters. The result is the whole sum, 515, not
    // cut to a byte; lrcOfSum does that.
    EXPECT_EQ(sumHexPairs(reinterpret_cast<const unsigned char *>(pairs.data()), 8),
              0x01u + 0x03u + 0x01u + 0xFFu + 0xFFu);
    EXPECT_EQ(sumHexPairs(reinterpret_cast<const unsigned char *>(pairs.data()), 0), 0u);
}

TEST(CheckRcvData, OutcomeTable)
{
    const std::string good = ":010300000001FB\r\n";
    // The outcomes follow an order: shape (at least 17 characters, colon, CR LF), then station,
    // then LRC. So a wrong LRC on another station's frame is ignored, not reported, and on a
    // broadcast, which gets no answer, it is ignored as well. Digits are not checked: "0G" reads
    // as station 0. The LRC is compared as uppercase text, so "fb" fails where "FB" passes,
    // although lowercase data is accepted.
    const struct {
        const char *name;
        std::string frame;
        // The configured station is compared as a whole number: 300 does not match 44 (2C),
        // although that is its low byte and the one errorReturnFrame sends.
        int stationNo;
        int result;
    } cases[] = {
        {"good", good, 1, RCV_OK},
        {"wrong LRC", frameWithLrc("010300000001", "00"), 1, RCV_LRC_ERROR},
        {"lowercase LRC", frameWithLrc("010300000001", "fb"), 1, RCV_LRC_ERROR},
        {"another station", frame("020300000001"), 1, RCV_IGNORE},
        {"another station, wrong LRC", frameWithLrc("020300000001", "00"), 1, RCV_IGNORE},
        {"broadcast", frame("000300000001"), 1, RCV_OK},
        {"broadcast, wrong LRC", frameWithLrc("000300000001", "00"), 1, RCV_IGNORE},
        {"16 characters", ":0103000001FB\r\n\n", 1, RCV_INVALID},
        {"16 characters of a good frame", good.substr(1), 1, RCV_INVALID},
        {"empty", "", 1, RCV_INVALID},
        {"LF without CR", ":010300000001FB\n\n", 1, RCV_INVALID},
        {"CR LF reversed", ":010300000001FB\n\r", 1, RCV_INVALID},
        {"no colon, right LRC", "=010300000001FB\r\n", 1, RCV_INVALID},
        {"lowercase data", frame("010a00000001"), 1, RCV_OK},
        {"sum a multiple of 256",
         ":010300FC0000"
         "00"
         "\r\n",
         1, RCV_OK},
        {"station @1 is 1", ":@10300000001FB\r\n", 1, RCV_OK},
        {"station 0G is a broadcast", ":0G0300000001" + frames::lrcText("000300000001") + "\r\n", 1,
         RCV_OK},
        {"even length, stray character", ":010300000001ZFB\r\n", 1, RCV_OK},
        {"even length, another stray", ":010300000001FFB\r\n", 1, RCV_OK},
        {"station 0 configured, broadcast", frame("000300000001"), 0, RCV_OK},
        {"station 0 configured, station 1", frame("010300000001"), 0, RCV_IGNORE},
        {"station 300 configured, station 44", frame("2C0300000001"), 300, RCV_IGNORE},
        {"station 300 configured, broadcast", frame("000300000001"), 300, RCV_OK},
        {"station 255", frame("FF0300000001"), 255, RCV_OK},
        {"longer request", frame("0103000000010000AB"), 1, RCV_OK},
    };
    // An even length leaves one character over: (18 - 5) / 2 is 6, so the Z or F before the LRC is
    // not summed, and the LRC is still taken from the two characters before CR LF.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.frame, c.stationNo), c.result);
    }
}

TEST(CheckRcvData, ShortOrMissingInput)
{
    driver.stationNo = 1;
    // The literal's terminating NUL makes the array 18 bytes; the frame itself is 17, the shortest
    // length accepted. A zero or negative length and a null pointer must be answered before a
    // character is read.
    const unsigned char good[] = ":010300000001FB\r\n";
    EXPECT_EQ(check_rcv_data(good, 17), RCV_OK);
    EXPECT_EQ(check_rcv_data(good, 16), RCV_INVALID);
    EXPECT_EQ(check_rcv_data(good, 0), RCV_INVALID);
    EXPECT_EQ(check_rcv_data(good, -17), RCV_INVALID);
    EXPECT_EQ(check_rcv_data(nullptr, 17), RCV_INVALID);
}

// The LRC counts (length - 5) / 2 message bytes, taken modulo 65,536: in a
// frame of 131,089 characters only the first 6 bytes count.
TEST(CheckRcvData, MessageByteCountWrapsAt65536)
{
    const std::string head = "010300000001";
    std::string body = head + std::string(2 * 65536, '1');  // 65,536 more bytes of 0x11
    const std::string overFirstSix = ":" + body + frames::lrcText(head) + "\r\n";
    // (131,089 - 5) / 2 is 65,542 message bytes, which leaves 6 modulo 65,536.
    ASSERT_EQ(overFirstSix.size(), 131089u);
    EXPECT_EQ(check(overFirstSix), RCV_OK);
    // 0x11 * 65,536 adds nothing to the low byte, so shift the window by one
    // byte to tell "all bytes" from "the first few".
    body += "22";
    // Now the count wraps to 7, the head and one 0x11: their sum is 0x16 and the LRC EA. Over the
    // whole body the low byte is 0x27 and the LRC D9, so the two frames cannot both pass.
    const std::string overAll = ":" + body + frames::lrcText(body) + "\r\n";
    const std::string overFirstSeven = ":" + body + frames::lrcText(head + "11") + "\r\n";
    EXPECT_EQ(check(overFirstSeven), RCV_OK);
    EXPECT_EQ(check(overAll), RCV_LRC_ERROR);
}

TEST_F(Replies, ExceptionReplies)
{
    const struct {
        int functionCode;
        int exceptionCode;
        int stationNo;
        const char *frame;
    } cases[] = {
        {3, 2, 1, ":0183027A\r\n"},         {7, 1, 1, ":01870177\r\n"},
        {3, 8, 1, ":01830874\r\n"},         {16, 3, 1, ":0190036C\r\n"},
        {0x83, 2, 1, ":0183027A\r\n"},       // the flag is set, never added
        {0x1FF, 0x104, 1, ":01FF04FC\r\n"},  // low 8 bits of both codes
        {5, 3, 300, ":2C85034C\r\n"},        // low 8 bits of the station
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        driver.sendFrameList.clear();
        driver.stationNo = c.stationNo;
        errorReturnFrame(c.functionCode, c.exceptionCode);
        ASSERT_EQ(driver.sendFrameList.size(), 1);
        EXPECT_EQ(queuedText(0), c.frame);
        EXPECT_EQ(driver.sendFrameList.at(0).frameLen, 11);
    }
}

TEST_F(Replies, DataReturnFrameEncodesUppercaseWithLrc)
{
    const unsigned char ab[] = {0x01, 0x03, 0x02, 0xAB, 0xCD};
    // The caller passes the bytes without an LRC. 01 + 03 + 02 + AB + CD is 0x17E, so 0x100 - 0x7E
    // = 0x82 is appended.
    dataReturnFrame(ab, 5);
    ASSERT_EQ(driver.sendFrameList.size(), 1);
    EXPECT_EQ(queuedText(0), frame("010302ABCD"));
    EXPECT_EQ(queuedText(0), ":010302ABCD82\r\n");
    const unsigned char wrap[] = {0x01, 0x03, 0x00, 0xFC};
    dataReturnFrame(wrap, 4);
    ASSERT_EQ(driver.sendFrameList.size(), 1) << "each call leaves one record, the new reply";
    EXPECT_EQ(queuedText(0), ":010300FC00\r\n");
}

TEST_F(Replies, DataReturnFrameSizesUpToWhatFrameDataHolds)
{
    // 509 bytes make 2 * 509 + 5 = 1,023 characters, the largest encoded reply that fits; 510
    // would need 1,025. With 0 bytes the frame is colon, LRC 00 and CR LF.
    for (int count : {0, 3, 6, 257, 509}) {
        SCOPED_TRACE(count);
        driver.sendFrameList.clear();
        std::vector<unsigned char> bytes(static_cast<size_t>(count), 0x5A);
        std::string hex;
        for (unsigned char b : bytes)
            hex += frames::hexByte(b);
        dataReturnFrame(bytes.data(), count);
        ASSERT_EQ(driver.sendFrameList.size(), 1);
        EXPECT_EQ(driver.sendFrameList.at(0).frameLen, 2 * count + 5);
        EXPECT_EQ(queuedText(0), frame(hex));
    }
}

// No handler asks for such a reply; it is refused as the handlers refuse a
// request whose echo would not fit, with exception code 3.
TEST_F(Replies, TooManyReplyBytesBecomeARefusal)
{
    std::vector<unsigned char> bytes(510, 0x00);
    bytes[1] = 0x03;
    dataReturnFrame(bytes.data(), 510);
    // The refusal takes its function code from bytes[1]. bytes[0] is 0, yet the reply carries the
    // driver's station, 1.
    ASSERT_EQ(driver.sendFrameList.size(), 1);
    EXPECT_EQ(queuedText(0), frames::exceptionReply(3, 3));
}

TEST_F(Replies, NewRecordsHoldZeroInEveryUnassignedMember)
{
    // After a longer reply and a shorter echo, as after none: the queue's
    // record is kept from reply to reply.
    std::vector<unsigned char> longer(300, 0xEE);
    // The replies shrink from 605 characters to 17 and then 11, so anything an earlier one leaves
    // behind the end of the last is found below.
    dataReturnFrame(longer.data(), 300);
    const std::string echo = ":01050005FF00F6\r\n";
    echoReturnFrame(reinterpret_cast<const unsigned char *>(echo.data()), 17);
    const unsigned char bytes[] = {0x01, 0x83, 0x02};
    dataReturnFrame(bytes, 3);
    ASSERT_EQ(driver.sendFrameList.size(), 1);
    const FRAME_PRO &record = driver.sendFrameList.at(0);
    EXPECT_EQ(queuedText(0), ":018302" + frames::lrcText("018302") + "\r\n");
    for (int i = record.frameLen; i < 1024; ++i)
        ASSERT_EQ(record.frameData[i], 0) << i;
    for (char c : record.frameExtra)
        ASSERT_EQ(c, 0);
    EXPECT_EQ(record.frameInt1 | record.frameInt2 | record.frameInt3 | record.frameInt4
                  | record.frameInt5 | record.frameInt6 | record.frameInt7 | record.frameInt8,
              0);
    EXPECT_TRUE(record.frameText.isEmpty());
}

TEST_F(Replies, EchoKeepsEveryCharacterAsReceived)
{
    // The lowercase ff shows that the text is copied, not decoded and encoded again, which would
    // give FF.
    const std::string request = ":01050005ff00F6\r\n";
    echoReturnFrame(reinterpret_cast<const unsigned char *>(request.data()),
                    static_cast<int>(request.size()));
    ASSERT_EQ(driver.sendFrameList.size(), 1);
    EXPECT_EQ(queuedText(0), request);
    EXPECT_EQ(driver.sendFrameList.at(0).frameLen, 17);
}

TEST_F(Replies, EchoUpTo1024Characters)
{
    // 5 + 1,015 + 4 characters. An echo may fill the 1,024 characters to the last one, while
    // encoded replies have odd lengths and stop at 1,023.
    std::string request = ":0106" + std::string(1024 - 5 - 4, '0') + "FA\r\n";
    ASSERT_EQ(request.size(), 1024u);
    echoReturnFrame(reinterpret_cast<const unsigned char *>(request.data()), 1024);
    ASSERT_EQ(driver.sendFrameList.size(), 1);
    EXPECT_EQ(driver.sendFrameList.at(0).frameLen, 1024);
    EXPECT_EQ(queuedText(0), request);
    // Refused by the same rule as TooManyReplyBytesBecomeARefusal.
    request.insert(5, "0");
    // The extra zero went in behind the function code, so characters 3 and 4 still read 06 and the
    // refusal can name function 6.
    echoReturnFrame(reinterpret_cast<const unsigned char *>(request.data()), 1025);
    ASSERT_EQ(driver.sendFrameList.size(), 1);
    EXPECT_EQ(queuedText(0), frames::exceptionReply(6, 3));
}
