// The eight served function codes, request by request, as a host sees them:
// the reply, what LB and LW hold afterwards, and the value-change calls.
#include "support/fake_host.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using frames::exceptionReply;
using frames::frame;
using frames::hexByte;
using frames::hexWord;

namespace {

// Each test gets its own FakeHost, whose areas start out as zeros, so what it finds in LB or LW
// was put there by the test or by its requests. Within a test the host is shared: stored values
// and the list of notifications carry over from one request to the next.
class Handlers : public ::testing::Test {
protected:
    void SetUp() override { host.configure(); }

    // Serves the request and checks that it was refused with `code` for
    // `functionCode` without changing or notifying anything.
    void expectRefused(const std::string &request, unsigned functionCode, unsigned code)
    {
        SCOPED_TRACE(request);
        // Both areas are copied whole, since a refused write may not store anything anywhere, not
        // just at the requested address.
        const std::vector<unsigned char> lb = host.lb;
        const std::vector<unsigned char> lw = host.lw;
        const Served served = host.serve(request);
        // 6 means that a reply is queued, and a refusal is a reply too; the broadcast tests get 7,
        // where there is none.
        EXPECT_EQ(served.result, 6);
        EXPECT_EQ(served.reply(), exceptionReply(functionCode, code));
        EXPECT_TRUE(host.lb == lb) << "LB changed";
        EXPECT_TRUE(host.lw == lw) << "LW changed";
        // serve() does not empty this list, so a caller has to clear it after a request that
        // changed something.
        EXPECT_TRUE(host.notifications.empty());
    }

    FakeHost host;
};

std::string readRequest(unsigned functionCode, unsigned start, unsigned quantity)
{
    return frame("01" + hexByte(functionCode) + hexWord(start) + hexWord(quantity));
}

std::string writeRegistersRequest(unsigned station, unsigned start,
                                  const std::vector<unsigned> &values)
{
    // The byte count field holds 2 * values.size(), so 123 values give F6. Station 0 makes the
    // request a broadcast, and an empty list gives quantity 0.
    std::string hex = hexByte(station) + "10" + hexWord(start) + hexWord(values.size())
        + hexByte(2 * values.size());
    for (unsigned value : values)
        hex += hexWord(value);
    return frame(hex);
}

// Function codes 15 and 16 are answered with start and quantity, without the data, so this text
// has the layout that readRequest gives a request.
std::string runReply(unsigned functionCode, unsigned start, unsigned quantity)
{
    return frame("01" + hexByte(functionCode) + hexWord(start) + hexWord(quantity));
}

}  // namespace

// ---- read registers, function codes 3 and 4 ----

TEST_F(Handlers, ReadRegistersAnswersHighByteFirst)
{
    host.setWord(0, 0x1234);
    host.setWord(1, 0xABCD);
    host.setWord(59999, 0x5A5B);
    // The limit is on start + quantity: word 59999 is the last one a read can reach, and start
    // 60000 is accepted with quantity 0 and answered with byte count 00. In the lowercase case the
    // frame is cut after 13 characters, before the LRC, and gets one worked out from uppercase
    // digits; ten words make 20 bytes, hence the byte count 14.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {":010300000002FA\r\n", ":0103041234ABCD3A\r\n"},
        {":010400000002F9\r\n", ":0104041234ABCD39\r\n"},
        {readRequest(3, 0, 0), ":010300FC\r\n"},
        {readRequest(3, 1, 1), frame("01 03 02 ABCD")},
        {readRequest(3, 59999, 1), frame("01 03 02 5A5B")},
        {readRequest(4, 60000, 0), frame("01 04 00")},
        // Characters after the quantity are not looked at.
        {frame("01 03 0000 0002 FFFF"), ":0103041234ABCD3A\r\n"},
        // Lowercase digits decode; the reply is uppercase.
        {frame("01 03 0000 000a").substr(0, 13) + frames::lrcText("01030000000A") + "\r\n",
         frame("01 03 14 1234 ABCD" + std::string(32, '0'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(host.reply(c.request), c.reply);
    }
    EXPECT_TRUE(host.notifications.empty());
}

TEST_F(Handlers, ReadRegistersLargestReplies)
{
    // 127 words are 254 bytes, FE in the one-byte count; 128 words would need 256, which it cannot
    // hold. The largest reply has 4 * 127 + 11 = 519 characters.
    for (unsigned quantity : {125u, 127u}) {
        SCOPED_TRACE(quantity);
        const std::string reply = host.reply(readRequest(3, 100, quantity));
        EXPECT_EQ(reply.size(), 4 * quantity + 11);
        EXPECT_EQ(reply.substr(5, 2), hexByte(2 * quantity));
        EXPECT_EQ(reply, frame("01 03 " + hexByte(2 * quantity) + std::string(4 * quantity, '0')));
    }
}

TEST_F(Handlers, ReadRegistersRefusals)
{
    // {3, 0, 60000, 3} passes the address checks and is too large to answer.
    const struct {
        // Code 2 is for a range that leaves the area: 59999 + 2 goes beyond 60000, and start 60001
        // is refused even with quantity 0. Code 3 is for a range that exists but has too many data
        // bytes for the one-byte count, such as 128 words with 256 bytes.
        unsigned functionCode, start, quantity, code;
    } cases[] = {
        {3, 59999, 2, 2}, {3, 60000, 1, 2}, {3, 60001, 0, 2},
        {4, 60001, 1, 2}, {3, 0, 60001, 2}, {3, 65535, 65535, 2},
        {3, 0, 60000, 3}, {3, 0, 128, 3},   {4, 59000, 254, 3},
    };
    for (const auto &c : cases)
        expectRefused(readRequest(c.functionCode, c.start, c.quantity), c.functionCode, c.code);
}

// ---- write registers, function codes 6 and 16 ----

TEST_F(Handlers, WriteSingleRegisterStoresLowByteFirstAndEchoes)
{
    const std::string request = ":010600010003F5\r\n";
    const Served first = host.serve(request);
    EXPECT_EQ(first.reply(), request);
    EXPECT_EQ(first.record.frameLen, 17);
    // Word n occupies bytes 2n and 2n + 1, low byte first, the reverse of its order on the line.
    EXPECT_EQ(host.lw[2], 0x03);
    EXPECT_EQ(host.lw[3], 0x00);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lwChange(1)});

    // The same value again: stored already, nothing notified, same echo.
    host.notifications.clear();
    EXPECT_EQ(host.reply(request), request);
    EXPECT_TRUE(host.notifications.empty());

    // Only the high byte differs: both bytes stored, one notification.
    EXPECT_EQ(host.reply(frame("01 06 0001 0103")), frame("01 06 0001 0103"));
    EXPECT_EQ(host.word(1), 0x0103u);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lwChange(1)});
}

TEST_F(Handlers, WriteSingleRegisterReachesWord60000)
{
    // A single write reaches one word further than a read: address 60000 (EA60) is stored in bytes
    // 120000 and 120001, so LW must be that large, while reading the same word is refused below.
    EXPECT_EQ(host.reply(":0106EA60123469\r\n"), ":0106EA60123469\r\n");
    EXPECT_EQ(host.lw[120000], 0x34);
    EXPECT_EQ(host.lw[120001], 0x12);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lwChange(60000)});
    host.notifications.clear();
    expectRefused(readRequest(3, 60000, 1), 3, 2);
    expectRefused(frame("01 06 EA61 1234"), 6, 2);
    expectRefused(frame("01 06 FFFF 1234"), 6, 2);
}

TEST_F(Handlers, WriteSingleRegisterKeepsLowercaseInItsEcho)
{
    const std::string request = ":01060002abcd" + frames::lrcText("01060002ABCD") + "\r\n";
    EXPECT_EQ(host.reply(request), request);
    EXPECT_EQ(host.word(2), 0xABCDu);
}

TEST_F(Handlers, SingleWritesEchoUpTo1024CharactersAndRefuseLonger)
{
    for (const char *code : {"06", "05"}) {
        SCOPED_TRACE(code);
        // Function code 5 refuses 0001 as a value, so the two codes cannot share one.
        const std::string value = std::string(code) == "06" ? "0001" : "FF00";
        // Extra characters before the LRC are served and echoed.
        const std::string head = std::string("01") + code + "0007" + value;
        // The plain request has 17 characters; 1,007 zeros bring it to the 1,024 that an echo can
        // hold.
        const std::string fits = frame(head + std::string(1024 - 17, '0'));
        ASSERT_EQ(fits.size(), 1024u);
        const Served served = host.serve(fits);
        EXPECT_EQ(served.reply(), fits);
        EXPECT_EQ(served.record.frameLen, 1024);
        ASSERT_EQ(host.notifications.size(), 1u);
        host.notifications.clear();

        // The target is now address 8, which is still zero, so a store made before the length
        // check would be seen.
        const std::string tooLong =
            frame(std::string("01") + code + "0008" + value + std::string(1026 - 17, '0'));
        ASSERT_EQ(tooLong.size(), 1026u);
        expectRefused(tooLong, std::string(code) == "06" ? 6 : 5, 3);
        // As a broadcast it changes nothing either.
        const std::vector<unsigned char> lb = host.lb, lw = host.lw;
        // The limit comes from the size of the echo, but a broadcast, which has no echo, is held
        // to it as well.
        EXPECT_EQ(host.dealOnly(frame(std::string("00") + code + "0008" + value
                                      + std::string(1026 - 17, '0'))),
                  7);
        EXPECT_TRUE(host.lb == lb && host.lw == lw);
        EXPECT_TRUE(host.notifications.empty());
        // An address beyond the range is refused for its address first.
        expectRefused(frame(std::string("01") + code + "EA61" + value + std::string(1010, '0')),
                      std::string(code) == "06" ? 6 : 5, 2);
    }
}

TEST_F(Handlers, WriteMultipleRegisters)
{
    const std::string request = ":01100001000204000A0102DB\r\n";
    EXPECT_EQ(host.reply(request), ":011000010002EC\r\n");
    EXPECT_EQ(host.word(1), 0x000Au);
    EXPECT_EQ(host.word(2), 0x0102u);
    EXPECT_EQ(host.notifications, (std::vector<Notification>{lwChange(1), lwChange(2)}));

    // Word 1 holds its value already: only word 2 is notified.
    host.setWord(2, 0);
    host.notifications.clear();
    EXPECT_EQ(host.reply(request), ":011000010002EC\r\n");
    EXPECT_EQ(host.notifications, std::vector<Notification>{lwChange(2)});

    // The byte count field is never compared with the quantity.
    host.notifications.clear();
    // The count says 00 while four data bytes follow; the quantity of 2 decides how much is
    // stored.
    EXPECT_EQ(host.reply(frame("01 10 0003 0002 00 1111 2222")), runReply(16, 3, 2));
    EXPECT_EQ(host.word(3), 0x1111u);
    EXPECT_EQ(host.word(4), 0x2222u);

    // Quantity 0 writes nothing and is answered.
    host.notifications.clear();
    EXPECT_EQ(host.reply(":01100005000000EA\r\n"), ":011000050000EA\r\n");
    EXPECT_TRUE(host.notifications.empty());

    EXPECT_EQ(host.reply(writeRegistersRequest(1, 59999, {0xBEEF})), runReply(16, 59999, 1));
    EXPECT_EQ(host.word(59999), 0xBEEFu);
}

TEST_F(Handlers, WriteMultipleRegistersLargestRequest)
{
    std::vector<unsigned> values;
    // Both bytes of a word are i + 1, so none of the words is 0 and all 123 of them change; the
    // last is 0x7B7B.
    for (unsigned i = 0; i < 123; ++i)
        values.push_back(0x0101 * (i + 1));
    EXPECT_EQ(host.reply(writeRegistersRequest(1, 500, values)), runReply(16, 500, 123));
    ASSERT_EQ(host.notifications.size(), 123u);
    for (unsigned i = 0; i < 123; ++i) {
        EXPECT_EQ(host.word(static_cast<int>(500 + i)), values[i] & 0xFFFF);
        EXPECT_EQ(host.notifications[i], lwChange(static_cast<int>(500 + i)));
    }
    EXPECT_EQ(host.word(499), 0u);
    EXPECT_EQ(host.word(623), 0u);
}

TEST_F(Handlers, WriteMultipleRegistersRefusals)
{
    const std::string good = writeRegistersRequest(1, 1, {0x000A, 0x0102});
    // Drops the colon in front and the LRC, CR and LF at the end, so that frame() can give each
    // altered body an LRC that fits it.
    const std::string body = good.substr(1, good.size() - 5);
    // The length must match the quantity to the character. check_rcv_data halves the length and
    // lets an odd one pass, so it is up to the handler to catch a single character too many or too
    // few.
    expectRefused(frame(body + "0"), 16, 3);                       // one character more
    expectRefused(frame(body.substr(0, body.size() - 1)), 16, 3);  // one less
    expectRefused(frame("01 10 0001 0002 04 000A"), 16, 3);        // one word short
    expectRefused(writeRegistersRequest(1, 59999, {1, 2}), 16, 2);
    expectRefused(writeRegistersRequest(1, 60001, {}), 16, 2);
    // Address checks come first: a wrong length with a wrong address gets 2.
    expectRefused(frame("01 10 EA61 0002 04 000A"), 16, 2);
    expectRefused(frame("01 10 0000 FFFF 04 000A"), 16, 2);
}

// ---- read coils, function codes 1 and 2 ----

TEST_F(Handlers, ReadCoilsPacksLowestAddressInTheLowestBit)
{
    // Coils 0, 2, 3 and 7 give 1 + 4 + 8 + 128 = 0x8D, and coils 8 and 9 give the 03 of the second
    // byte. Bit 0 belongs to the first coil requested, not to a multiple of eight: read from coil
    // 1 on, the same pattern gives C6 01.
    const unsigned char pattern[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
    std::copy(std::begin(pattern), std::end(pattern), host.lb.begin());
    host.lb[59999] = 1;
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {":01010000000AF4\r\n", ":0101028D036C\r\n"},
        {":01020000000AF3\r\n", ":0102028D036B\r\n"},
        {readRequest(1, 0, 8), ":0101018D70\r\n"},
        {readRequest(1, 2, 3), ":01010103FA\r\n"},
        {readRequest(1, 0, 0), ":010100FE\r\n"},
        {readRequest(1, 59999, 1), frame("01 01 01 01")},
        {readRequest(2, 60000, 0), frame("01 02 00")},
        {readRequest(1, 1, 16), frame("01 01 02 C6 01")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(host.reply(c.request), c.reply);
    }
}

TEST_F(Handlers, ReadCoilsTakeWholeByteValues)
{
    // LB bytes are shifted in as they are, not reduced to 0 or 1: the 2 held by coil 0 makes coil
    // 1 look set in the reply.
    host.lb[0] = 2;
    EXPECT_EQ(host.reply(readRequest(1, 0, 8)), frame("01 01 01 02"));
    host.lb[0] = 0;
    host.lb[7] = 2;  // shifted past bit 7: dropped
    EXPECT_EQ(host.reply(readRequest(1, 0, 8)), frame("01 01 01 00"));
    host.lb[7] = 0;
    // 0xFF shifted by 3 is 0x7F8, of which F8 stays in the byte.
    host.lb[3] = 0xFF;
    EXPECT_EQ(host.reply(readRequest(1, 0, 8)), frame("01 01 01 F8"));
}

// Every LB byte value at every bit position, full bytes and a partial last
// one: byte k of a group enters shifted by k, and what passes bit 7 is lost.
TEST_F(Handlers, ReadCoilsTakeWholeByteValuesAtEveryPosition)
{
    const unsigned start = 3;
    const unsigned quantity = 2037;  // 254 full bytes and 5 coils
    const struct {
        const char *name;
        unsigned (*value)(unsigned coil);
    } fills[] = {
        {"all 0xFF", [](unsigned) { return 0xFFu; }},
        {"every value in turn", [](unsigned coil) { return coil & 0xFF; }},
        {"scattered", [](unsigned coil) { return (coil * 2654435761u) >> 24; }},
    };
    for (const auto &fill : fills) {
        SCOPED_TRACE(fill.name);
        for (unsigned i = 0; i < quantity; ++i)
            host.lb[start + i] = static_cast<unsigned char>(fill.value(i));
        const unsigned byteCount = (quantity + 7) / 8;
        std::string data;
        for (unsigned b = 0; b < byteCount; ++b) {
            unsigned sum = 0;
            // The shifted values are added, not ORed, and the difference shows: eight coils of
            // 0xFF sum to 255 * 255 = 65,025, whose low byte is 01, where an OR would give FF. The
            // last group has five coils: 255 * 31 = 7,905, low byte E1.
            for (unsigned k = 0; k < 8 && 8 * b + k < quantity; ++k)
                sum += fill.value(8 * b + k) * (1u << k);
            data += hexByte(sum & 0xFF);
        }
        EXPECT_EQ(host.reply(readRequest(1, start, quantity)),
                  frame("01 01 " + hexByte(byteCount) + data));
    }
}

TEST_F(Handlers, ReadCoilsLargestReplies)
{
    for (unsigned i = 0; i < 2040; ++i)
        host.lb[1000 + i] = static_cast<unsigned char>((i % 3) == 0);
    // 2040 coils fill 255 bytes, the most that the one-byte count can state; 2041 would need 256
    // and are refused in ReadCoilsRefusals.
    for (unsigned quantity : {2000u, 2040u}) {
        SCOPED_TRACE(quantity);
        const std::string reply = host.reply(readRequest(1, 1000, quantity));
        const unsigned byteCount = (quantity + 7) / 8;
        EXPECT_EQ(reply.size(), 2 * byteCount + 11);
        std::string data;
        for (unsigned b = 0; b < byteCount; ++b) {
            unsigned packed = 0;
            for (unsigned k = 0; k < 8 && 8 * b + k < quantity; ++k)
                packed |= ((8 * b + k) % 3 == 0 ? 1u : 0u) << k;
            data += hexByte(packed);
        }
        EXPECT_EQ(reply, frame("01 01 " + hexByte(byteCount) + data));
    }
}

TEST_F(Handlers, ReadCoilsRefusals)
{
    const struct {
        // 2041 coils round up to 256 bytes and 4049 to 507, both too many for the count, hence
        // code 3 although the range exists.
        unsigned functionCode, start, quantity, code;
    } cases[] = {
        {1, 59999, 2, 2}, {1, 60000, 1, 2}, {1, 60001, 0, 2}, {2, 60001, 5, 2},
        {1, 0, 60001, 2}, {1, 0, 60000, 3}, {1, 0, 2041, 3},  {2, 100, 4049, 3},
    };
    for (const auto &c : cases)
        expectRefused(readRequest(c.functionCode, c.start, c.quantity), c.functionCode, c.code);
    EXPECT_EQ(host.reply(readRequest(1, 59999, 2)), ":0181027C\r\n");
}

// ---- write coils, function codes 5 and 15 ----

TEST_F(Handlers, WriteSingleCoil)
{
    const std::string on = ":01050005FF00F6\r\n";
    const Served served = host.serve(on);
    EXPECT_EQ(served.reply(), on);
    EXPECT_EQ(served.record.frameLen, 17);
    // FF00 is stored as 1, not as FF: reads shift the stored byte into the reply, where a larger
    // value would spill into the neighbouring coils.
    EXPECT_EQ(host.lb[5], 1);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lbChange(5)});

    host.notifications.clear();
    EXPECT_EQ(host.reply(on), on);
    EXPECT_TRUE(host.notifications.empty());

    EXPECT_EQ(host.reply(":010500050000F5\r\n"), ":010500050000F5\r\n");
    EXPECT_EQ(host.lb[5], 0);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lbChange(5)});

    host.notifications.clear();
    // As with single registers, address 60000 can be written although reads stop at 59999.
    EXPECT_EQ(host.reply(":0105EA60FF00B1\r\n"), ":0105EA60FF00B1\r\n");
    EXPECT_EQ(host.lb[60000], 1);
    host.notifications.clear();

    const std::string lower = ":01050005ff00F6\r\n";
    EXPECT_EQ(host.reply(lower), lower);
    EXPECT_EQ(host.lb[5], 1);

    // The two characters between value and LRC are echoed with the rest, 19 in total, and have no
    // effect on the coil.
    const std::string extra = ":01050006FF0000F5\r\n";
    const Served longer = host.serve(extra);
    EXPECT_EQ(longer.reply(), extra);
    EXPECT_EQ(longer.record.frameLen, 19);
    EXPECT_EQ(host.lb[6], 1);
}

TEST_F(Handlers, WriteSingleCoilRefusals)
{
    expectRefused(":010500051234AF\r\n", 5, 3);
    EXPECT_EQ(host.reply(":010500051234AF\r\n"), ":01850377\r\n");
    // Neither the swapped bytes nor a plain 1 passes for "on".
    expectRefused(frame("01 05 0005 00FF"), 5, 3);
    expectRefused(frame("01 05 0005 0001"), 5, 3);
    expectRefused(":0105EA61FF00B0\r\n", 5, 2);
    EXPECT_EQ(host.reply(":0105EA61FF00B0\r\n"), ":01850278\r\n");
    // The address is checked before the value.
    expectRefused(frame("01 05 EA61 1234"), 5, 2);
    // After a refusal under the lock the mutex is free: the next is served.
    EXPECT_EQ(host.reply(":01050005FF00F6\r\n"), ":01050005FF00F6\r\n");
}

TEST_F(Handlers, WriteMultipleCoils)
{
    const std::string request = ":010F0000000A028D0354\r\n";
    EXPECT_EQ(host.reply(request), ":010F0000000AE6\r\n");
    // The eleventh entry is coil 10, just past the quantity, which must stay 0.
    const unsigned char expected[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), host.lb.begin()));
    // Coils 1, 4, 5 and 6 are written as 0 and were 0 before, so they cause no call.
    EXPECT_EQ(host.notifications,
              (std::vector<Notification>{lbChange(0), lbChange(2), lbChange(3), lbChange(7),
                                         lbChange(8), lbChange(9)}));

    host.notifications.clear();
    EXPECT_EQ(host.reply(request), ":010F0000000AE6\r\n");
    EXPECT_TRUE(host.notifications.empty());

    // The byte count field is not read.
    EXPECT_EQ(host.reply(":010F0000000A058D0351\r\n"), ":010F0000000AE6\r\n");
    EXPECT_TRUE(host.notifications.empty());

    EXPECT_EQ(host.reply(":010F0000000000F0\r\n"), ":010F00000000F0\r\n");
    // EA56 is 59990, and ten coils from there end exactly at the limit of 60000. The data is
    // zeros, so nothing changes.
    EXPECT_EQ(host.reply(":010FEA56000A020000A4\r\n"), ":010FEA56000AA6\r\n");
    EXPECT_TRUE(host.notifications.empty());
}

TEST_F(Handlers, WriteMultipleCoilsLargestRequest)
{
    // Data byte b has the value b, so a byte stored in the wrong place shows up. 246 bytes carry
    // the 1968 (07B0) coils.
    std::string data;
    for (unsigned b = 0; b < 246; ++b)
        data += hexByte(b);
    EXPECT_EQ(host.reply(frame("01 0F 0064 07B0 F6" + data)), runReply(15, 100, 1968));
    // Coil i is bit i % 8 of data byte i / 8: coil 8 is bit 0 of the byte 01 and therefore 1, coil
    // 9 is its bit 1 and therefore 0.
    for (unsigned i = 0; i < 1968; ++i)
        ASSERT_EQ(host.lb[100 + i], ((i / 8) >> (i % 8)) & 1) << "coil " << 100 + i;
    EXPECT_EQ(host.lb[99], 0);
    EXPECT_EQ(host.lb[2068], 0);
    // Strictly rising addresses also mean that no coil is notified twice.
    for (size_t i = 1; i < host.notifications.size(); ++i)
        ASSERT_LT(host.notifications[i - 1].address, host.notifications[i].address);
}

TEST_F(Handlers, WriteMultipleCoilsRefusals)
{
    // Ten coils need (10 + 7) / 8 = 2 data bytes. The request brings one, and a count field of 01
    // that agrees with it does not help.
    expectRefused(":010F0000000A018D58\r\n", 15, 3);
    EXPECT_EQ(host.reply(":010F0000000A018D58\r\n"), ":018F036D\r\n");
    expectRefused(frame("01 0F 0000 000A 02 8D03 00"), 15, 3);
    expectRefused(frame("01 0F EA56 000B 02 0000"), 15, 2);
    EXPECT_EQ(host.reply(frame("01 0F EA56 000B 02 0000")), ":018F026E\r\n");
    // This request and the next also lack their last bytes, but the address decides first, so the
    // code is 2 and not 3.
    expectRefused(frame("01 0F EA61 0000"), 15, 2);
    expectRefused(frame("01 0F EA61 0001 01"), 15, 2);
}

TEST_F(Handlers, CoilWritesOverwriteAndNotifyAByteHolding2)
{
    const struct {
        std::string request;
        unsigned char stored;
    } cases[] = {
        {frame("01 05 0004 FF00"), 1},
        {frame("01 05 0004 0000"), 0},
        {frame("01 0F 0004 0001 01 01"), 1},
        {frame("01 0F 0004 0001 01 00"), 0},
        // A whole data byte of coils, the others already as written.
        {frame("01 0F 0000 0008 01 10"), 1},
        {frame("01 0F 0000 0008 01 00"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        // 2 is neither 0 nor 1, so writing either value is a change. It is set again for each case
        // because the write replaces it.
        host.lb[4] = 2;
        host.notifications.clear();
        const Served served = host.serve(c.request);
        EXPECT_EQ(served.result, 6);
        EXPECT_EQ(host.lb[4], c.stored);
        EXPECT_EQ(host.notifications, std::vector<Notification>{lbChange(4)});
    }
}

// ---- broadcasts ----

TEST_F(Handlers, BroadcastWritesAreCarriedOutWithoutReply)
{
    const struct {
        std::string request;
        std::vector<Notification> notified;
    } cases[] = {
        {":00050005FF00F7\r\n", {lbChange(5)}},
        {frame("00 0F 0010 0003 01 05"), {lbChange(16), lbChange(18)}},
        {frame("00 06 0007 1234"), {lwChange(7)}},
        {writeRegistersRequest(0, 8, {1, 2}), {lwChange(8), lwChange(9)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        host.notifications.clear();
        // A read is answered first and its reply is not fetched. The broadcast that follows must
        // not let that old reply out: fetched stays 0.
        ASSERT_EQ(host.dealOnly(":010300000001FB\r\n"), 6);
        const Served served = host.serve(c.request);
        EXPECT_EQ(served.result, 7);
        EXPECT_EQ(served.fetched, 0);
        EXPECT_EQ(host.notifications, c.notified);
    }
    EXPECT_EQ(host.lb[5], 1);
    EXPECT_EQ(host.lb[16], 1);
    EXPECT_EQ(host.lb[17], 0);
    EXPECT_EQ(host.lb[18], 1);
    EXPECT_EQ(host.word(7), 0x1234u);
    EXPECT_EQ(host.word(9), 2u);
}

TEST_F(Handlers, RefusedBroadcastsChangeNothing)
{
    // A bad coil value, too little data for the coils and for the registers, and two addresses
    // beyond the range. Sent to station 1 these would get code 3 or 2; a broadcast gets no reply
    // and the same result 7 as one that was carried out.
    for (const std::string &request :
         {frame("00 05 0005 1234"), frame("00 0F 0000 000A 01 FF"),
          frame("00 10 0000 0002 04 0001"), frame("00 06 EA61 0001"), frame("00 05 EA61 FF00")}) {
        SCOPED_TRACE(request);
        const Served served = host.serve(request);
        EXPECT_EQ(served.result, 7);
        EXPECT_EQ(served.fetched, 0);
    }
    EXPECT_TRUE(
        std::all_of(host.lb.begin(), host.lb.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(host.lw.begin(), host.lw.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(host.notifications.empty());
}

// ---- the order of stores and notifications ----

// Each notification follows the store of its own value and comes before the
// next value is stored: a host may read the area in its value-change function.
TEST_F(Handlers, EachNotificationFollowsItsStoreAndPrecedesTheNext)
{
    // Word 21 starts as 7777 so that the call for word 20 can show whether word 21 has been
    // overwritten yet. Coil 0x31 starts as 1 for the same reason, and because switching it off is
    // then a change that has to be notified.
    host.setWord(21, 0x7777);
    host.lb[0x31] = 1;
    const struct {
        std::string request;
        // What the area held at the notified address, and at the address after it, while the call
        // ran. With coils 0x30 to 0x32 written as 1, 0, 1, the first call must still see the old 1
        // in coil 0x31.
        std::vector<unsigned> stored;
        std::vector<unsigned> nextStored;
    } cases[] = {
        {writeRegistersRequest(1, 20, {0x000A, 0x0102}), {0x000A, 0x0102}, {0x7777, 0}},
        {frame("01 06 0021 BEEF"), {0xBEEF}, {0}},
        {frame("01 0F 0030 0003 01 05"), {1, 0, 1}, {1, 0, 0}},
        {frame("01 05 0040 FF00"), {1}, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        host.notifications.clear();
        ASSERT_EQ(host.serve(c.request).result, 6);
        ASSERT_EQ(host.notifications.size(), c.stored.size());
        for (size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(host.notifications[i].stored, c.stored[i]) << "notification " << i;
            EXPECT_EQ(host.notifications[i].nextStored, c.nextStored[i]) << "notification " << i;
        }
    }
}

TEST_F(Handlers, WriteMultipleCoilsIgnoresBitsBeyondTheQuantity)
{
    // The data byte has eight bits set, but the quantity is three; bits 3 to 7 would be coils 19
    // to 23.
    EXPECT_EQ(host.reply(frame("01 0F 0010 0003 01 FF")), runReply(15, 16, 3));
    EXPECT_EQ(host.notifications,
              (std::vector<Notification>{lbChange(16), lbChange(17), lbChange(18)}));
    for (int address = 19; address < 24; ++address)
        EXPECT_EQ(host.lb[static_cast<size_t>(address)], 0) << address;
}

TEST_F(Handlers, RunWritesOfNothingAtTheEndOfTheRange)
{
    // Start 60000 with quantity 0 is the edge, since the sum does not go beyond 60000. Start 60001
    // is refused even with quantity 0, as the refusal tests show.
    EXPECT_EQ(host.reply(frame("01 0F EA60 0000 00")), runReply(15, 60000, 0));
    EXPECT_EQ(host.reply(frame("01 10 EA60 0000 00")), runReply(16, 60000, 0));
    EXPECT_TRUE(host.notifications.empty());
}

TEST(HandlersWithStationZero, AcceptOnlyBroadcasts)
{
    FakeHost host;
    host.configure("0#0#0#0#0");
    EXPECT_EQ(host.serve(frame("00 06 0001 0005")).result, 7);
    EXPECT_EQ(host.word(1), 5u);
    // 7 is returned for a broadcast carried out, for a request to another station and for a
    // broadcast with a wrong LRC alike, so the proof lies in word 1, which keeps its 5.
    EXPECT_EQ(host.serve(frame("01 06 0001 0006")).result, 7);
    EXPECT_EQ(host.serve(frames::frameWithLrc("000600010007", "00")).result, 7);
    EXPECT_EQ(host.word(1), 5u);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lwChange(1)});
}

// A host may hand over one area, or the areas without their mutex: a request
// is served only when its own area and the mutex are there.
TEST(HandlersWithoutAnArea, RefuseWithServerFailureAndTouchNothing)
{
    FakeHost host;
    host.configure();
    const std::string reads[] = {frame("01 01 0000 0008"), frame("01 03 0000 0001")};
    const struct {
        std::string request;
        unsigned functionCode;
        bool needsLb;
    } writes[] = {
        {frame("01 05 0002 FF00"), 5, true},
        {frame("01 0F 0002 0001 01 01"), 15, true},
        {frame("01 06 0002 0001"), 6, false},
        {frame("01 10 0002 0001 02 0001"), 16, false},
    };
    const struct {
        const char *name;
        bool lb, lw, mutex;
    } setups[] = {
        {"no mutex", true, true, false},
        {"no LB", false, true, true},
        {"no LW", true, false, true},
    };
    for (const auto &s : setups) {
        SCOPED_TRACE(s.name);
        int out = 0;
        // Takes the place of what configure() handed over. The host keeps both vectors, but the
        // driver gets a null pointer for the missing one, so the vectors can still be checked at
        // the end.
        host.api().initProperty(s.lb ? host.lb.data() : nullptr, s.lw ? host.lw.data() : nullptr,
                                nullptr, &out, FakeHost::STATION_1,
                                s.mutex ? &host.mutex : nullptr);
        const bool lbServed = s.lb && s.mutex;
        const bool lwServed = s.lw && s.mutex;
        const std::string readCoils = host.reply(reads[0]);
        const std::string readWords = host.reply(reads[1]);
        // A missing area or mutex gives code 4, while an area that is there goes on being served:
        // without LB, function code 3 still reads its word.
        EXPECT_EQ(readCoils, lbServed ? frame("01 01 01 00") : exceptionReply(1, 4));
        EXPECT_EQ(readWords, lwServed ? frame("01 03 02 0000") : exceptionReply(3, 4));
        for (const auto &w : writes) {
            // Writes to an area that is served are left out, because they would succeed and break
            // the check for zeros below.
            if (!(w.needsLb ? lbServed : lwServed)) {
                EXPECT_EQ(host.reply(w.request), exceptionReply(w.functionCode, 4)) << w.request;
            }
        }
        EXPECT_TRUE(
            std::all_of(host.lb.begin(), host.lb.end(), [](unsigned char b) { return b == 0; }));
        EXPECT_TRUE(
            std::all_of(host.lw.begin(), host.lw.end(), [](unsigned char b) { return b == 0; }));
        EXPECT_TRUE(host.notifications.empty());
    }
}
