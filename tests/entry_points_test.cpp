// The host's entry points as a host uses them: configuration, the reply
// queue, the texts handed out, the unserved entry points, and the result
// codes and info text of intf_dealRcvFrame.
#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using frames::frame;

namespace {

// The two digits before CR LF are the LRC, the two's complement of the byte sum: 01+03+00+00+00+01
// is 05, and 0x100 - 0x05 is FB. The colon, fourteen digits and CR LF make 17 characters, the
// length that the info texts below report.
const std::string READ_STATION_1 = ":010300000001FB\r\n";  // one word from LW 0
const std::string READ_2_WORDS = ":010300000002FA\r\n";

// A read of one word at station `station`: 6 when the driver answers to it.
int resultForStation(FakeHost &host, unsigned station)
{
    // A result of 6 says only that a reply was queued. An exception reply gives 6 as well, so this
    // tells stations apart but does not show that the read succeeded.
    return host.dealOnly(frame(frames::hexByte(station) + "03 0000 0001"));
}

}  // namespace

// The state right after loading, in a copy of the library that no other test
// has configured.
TEST(FreshlyLoadedDriver, HasNoReplyQueuedAndStationZero)
{
    const FreshDriver fresh;
    ASSERT_TRUE(fresh.loaded());
    const DriverApi &api = fresh.api();
    FRAME_PRO record;
    // The fill bytes and the length 99 are markers: with no reply queued, the call must return 0
    // and leave the host's record as it was.
    std::memset(record.frameData, 0x5A, sizeof record.frameData);
    record.frameLen = 99;
    EXPECT_EQ(api.getSendFrame(&record), 0);
    EXPECT_EQ(record.frameLen, 99);
    EXPECT_EQ(record.frameData[0], 0x5A);
    EXPECT_EQ(record.frameData[1023], 0x5A);

    // Station 0: a request to station 1 is for another station.
    const QByteArray request(READ_STATION_1.c_str());
    QString info = QString::fromLatin1("stale");
    EXPECT_EQ(api.dealRcvFrame(&request, &info), 7);
    EXPECT_TRUE(info.isEmpty());
    EXPECT_EQ(api.getSendFrame(&record), 0);
}

// Both area pointers are null here, so each of the six read and write functions must answer with
// exception 4 under its own function code. A broadcast gets no answer at all, so there the refusal
// shows only as result 7 with an empty queue.
TEST(FreshlyLoadedDriver, RefusesRequestsWithoutAreasAndChangesNothingOnBroadcast)
{
    FakeHost host;
    int out = 0;
    host.api().setAddrValueChangeCallBack(nullptr);
    ASSERT_EQ(host.api().initProperty(nullptr, nullptr, nullptr, &out, "0#0#1#0#0", nullptr), 1);
    struct Case {
        const char *request;
        std::string expected;
    } cases[] = {
        {"01 03 0000 0001", frames::exceptionReply(3, 4)},
        {"01 01 0000 0008", frames::exceptionReply(1, 4)},
        {"01 06 0001 0003", frames::exceptionReply(6, 4)},
        {"01 05 0005 FF00", frames::exceptionReply(5, 4)},
        {"01 0F 0000 0008 01 FF", frames::exceptionReply(15, 4)},
        {"01 10 0000 0001 02 1234", frames::exceptionReply(16, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        const Served served = host.serve(frame(c.request));
        EXPECT_EQ(served.result, 6);
        EXPECT_EQ(served.reply(), c.expected);
    }
    EXPECT_EQ(host.dealOnly(frame("00 06 0001 0003")), 7);
    EXPECT_FALSE(host.queued());
}

// Each case first sets a known station, applies the property text, then finds the station in force
// by asking stations 1 to 17 in turn. Just one of them may answer; when the station is 0 none
// does, because 0 itself is not asked.
TEST(InitProperty, SetsTheStationFromTheThirdOfAtLeastFiveValues)
{
    struct Case {
        const char *property;
        int stationBefore;
        int stationAfter;
    } cases[] = {
        {"1#2#3#4#5", 1, 3},
        {"1#2#3#4", 1, 1},        // fewer than five values: unchanged
        {"1##3##", 1, 3},         // empty parts count as values
        {"1#2#x#4#5", 1, 0},      // not a base-10 integer: 0
        {"1#2#3#4#5#6#7", 1, 3},  // values after the fifth are ignored
        {nullptr, 5, 5},          // no text: one empty part
        {"", 5, 5},
        {"a#b#17#c#d", 1, 17},   // other values are not interpreted
        {"0#0#0x10#0#0", 1, 0},  // decimal only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property ? c.property : "(null)");
        FakeHost host;
        host.configure(("0#0#" + std::to_string(c.stationBefore) + "#0#0").c_str());
        int out = 0;
        EXPECT_EQ(host.api().initProperty(host.lb.data(), host.lw.data(), nullptr, &out, c.property,
                                          &host.mutex),
                  1);
        // The result and the out value are 1 even when the text has too few values, so a host
        // cannot tell from them whether the station changed.
        EXPECT_EQ(out, 1);
        for (int station = 1; station <= 17; ++station) {
            if (station == c.stationAfter)
                EXPECT_EQ(resultForStation(host, station), 6) << "station " << station;
            else
                EXPECT_EQ(resultForStation(host, station), 7) << "station " << station;
        }
    }
}

TEST(InitProperty, StoresAreasAndEmptiesTheQueueEvenWithTooFewValues)
{
    // Both hosts work on the same loaded driver, so the station and the queued reply of the first
    // are still there when the second one calls initProperty.
    FakeHost first;
    first.configure();
    ASSERT_EQ(first.serve(READ_STATION_1).result, 6);
    ASSERT_TRUE(first.queued());

    FakeHost second;
    // This value is put only into the second host's LW area. Reading it back proves that the areas
    // were replaced, although the four-part text was too short to set a station.
    second.setWord(0, 0xBEEF);
    int out = 0;
    EXPECT_EQ(second.api().initProperty(second.lb.data(), second.lw.data(), nullptr, &out,
                                        "only#four#values#here", &second.mutex),
              1);
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(second.queued());
    // The station stays 1, and the new LW area is the one read.
    EXPECT_EQ(second.reply(READ_STATION_1), frame("01 03 02 BEEF"));
}

TEST(GetSendFrame, CopiesTheWholeRecordAndLeavesItQueued)
{
    FakeHost host;
    host.configure();
    host.setWord(0, 0x1234);
    host.setWord(1, 0xABCD);
    ASSERT_EQ(host.dealOnly(READ_2_WORDS), 6);

    FRAME_PRO first;
    FRAME_PRO second;
    // Stale host content must be overwritten by both whole buffers.
    std::memset(first.frameData, 0x77, sizeof first.frameData);
    std::memset(first.frameExtra, 0x77, sizeof first.frameExtra);
    first.frameInt6 = first.frameInt7 = 42;
    first.frameText = QString::fromLatin1("stale");
    ASSERT_EQ(host.fetch(&first), 1);
    // This record was not filled beforehand, so its equality with the first one below also shows
    // that nothing of the 0x77 fill survived.
    ASSERT_EQ(host.fetch(&second), 1);

    // The reply holds station, function, byte count 04 and both words, high byte first. These
    // bytes add up to 0x1C6, and its low byte gives the LRC: 0x100 - 0xC6 is 3A. Eight bytes as 16
    // digits, the colon and CR LF make the length 19.
    EXPECT_EQ(std::string(first.frameData, 19), ":0103041234ABCD3A\r\n");
    EXPECT_EQ(first.frameLen, 19);
    for (size_t i = 19; i < sizeof first.frameData; ++i)
        ASSERT_EQ(first.frameData[i], 0) << "frameData byte " << i;
    for (size_t i = 0; i < sizeof first.frameExtra; ++i)
        ASSERT_EQ(first.frameExtra[i], 0) << "frameExtra byte " << i;
    EXPECT_EQ(first.frameInt1, 0);
    EXPECT_EQ(first.frameInt6, 0);
    EXPECT_EQ(first.frameInt7, 0);
    EXPECT_EQ(first.frameInt8, 0);
    EXPECT_TRUE(first.frameText.isEmpty());

    EXPECT_EQ(std::memcmp(first.frameData, second.frameData, sizeof first.frameData), 0);
    EXPECT_EQ(std::memcmp(first.frameExtra, second.frameExtra, sizeof first.frameExtra), 0);
    EXPECT_EQ(first.frameLen, second.frameLen);
    EXPECT_EQ(first.frameText, second.frameText);
    EXPECT_TRUE(host.queued());
}

TEST(GetSendFrame, ReturnsNothingAfterInitPropertyOrForANullRecord)
{
    FakeHost host;
    host.configure();
    ASSERT_EQ(host.dealOnly(READ_2_WORDS), 6);
    EXPECT_EQ(host.fetch(nullptr), 0);
    host.configure();
    FRAME_PRO record;
    record.frameLen = -3;
    EXPECT_EQ(host.fetch(&record), 0);
    EXPECT_EQ(record.frameLen, -3);
}

TEST(DriverTexts, AreHandedOutExactly)
{
    const DriverApi &api = driverApi();
    QString text = QString::fromLatin1("anything");
    api.getDriverParameter(&text);
    EXPECT_EQ(text,
              QString::fromLatin1("1,9600,8,NONE,1,1,0,192.168.1.100,8888,modbus_ascii_slave"));
    api.getDriverPropertyPage(&text);
    EXPECT_EQ(text, QString::fromLatin1("0_0"));
    // The call empties the text whatever it holds, be it the page just handed out or one filled in
    // by the host.
    api.setDriverPropertyPage(&text);
    EXPECT_TRUE(text.isEmpty());
    text = QString::fromLatin1("a page the host filled in");
    api.setDriverPropertyPage(&text);
    EXPECT_TRUE(text.isEmpty());

    int type = 99;
    api.getProtocolType(&type);
    EXPECT_EQ(type, 0);
}

TEST(UnservedEntryPoints, ReturnTheirFixedResultWhateverTheyAreGiven)
{
    FakeHost host;
    host.configure();
    ASSERT_EQ(host.dealOnly(READ_2_WORDS), 6);
    int value = 5;
    QString text = QString::fromLatin1("x");
    for (const UnservedEntryPoint &entry : driverApi().unserved) {
        SCOPED_TRACE(entry.name);
        ASSERT_NE(entry.function, nullptr);
        // Each function is called once without arguments and once with a mixed list. The number
        // and the text passed in must come back unchanged, which shows that nothing is written
        // through the arguments.
        EXPECT_EQ(entry.function(), entry.expectedResult);
        EXPECT_EQ(entry.function(1, &value, &text, nullptr, 7.5), entry.expectedResult);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(text, QString::fromLatin1("x"));
    }
    EXPECT_TRUE(host.queued()) << "an unserved entry point touched the queue";
}

// Result codes and what the queue holds after each.
TEST(DealRcvFrame, ResultCodesAndQueue)
{
    struct Case {
        const char *name;
        std::string frame;
        int result;
        std::string queued;  // the reply left queued; "earlier" keeps the earlier one
    };
    // This is the answer to a read of word 0 while it holds 0. In the cases below result 6
    // replaces it, 7 removes it, and 3 leaves it queued.
    const std::string earlier = frame("01 03 02 0000");
    // The cases fix an order of checks. The station is judged before the LRC, so a wrong LRC for
    // station 2 gives 7 and no exception. The LRC is judged before the function code, so code 0x11
    // with a wrong LRC gets exception 8, not 1. The last three malformed frames have the full 17
    // characters, so the colon or the line end alone makes them fail.
    const Case cases[] = {
        {"served read", READ_STATION_1, 6, frame("01 03 02 0000")},
        {"unserved function code", frame("01 07 0000 0001"), 6, frames::exceptionReply(7, 1)},
        {"unserved function code 0", frame("01 00 0000 0001"), 6, frames::exceptionReply(0, 1)},
        {"unserved function code 255", frame("01 FF 0000 0001"), 6, frames::exceptionReply(255, 1)},
        {"wrong LRC", frames::frameWithLrc("010300000001", "00"), 6, frames::exceptionReply(3, 8)},
        {"lowercase LRC", frames::frameWithLrc("010300000001", "fb"), 6,
         frames::exceptionReply(3, 8)},
        {"wrong LRC, unserved code", frames::frameWithLrc("011100000001", "00"), 6,
         frames::exceptionReply(0x11, 8)},
        {"another station", frame("02 03 0000 0001"), 7, ""},
        {"another station, wrong LRC", frames::frameWithLrc("020300000001", "00"), 7, ""},
        {"broadcast read", frame("00 03 0000 0001"), 7, ""},
        {"broadcast unserved code", frame("00 07 0000 0001"), 7, ""},
        {"broadcast wrong LRC", frames::frameWithLrc("000600010003", "00"), 7, ""},
        {"16 characters", ":0103000000FB\r\n\n", 3, earlier},
        {"empty", "", 3, earlier},
        {"no colon", ";010300000001FB\r\n", 3, earlier},
        {"LF CR reversed", ":010300000001FB\n\r", 3, earlier},
        {"LF without CR", ":010300000001FBX\n", 3, earlier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.configure();
        ASSERT_EQ(host.dealOnly(READ_STATION_1), 6);  // leaves `earlier` queued
        const Served served = host.serve(c.frame);
        EXPECT_EQ(served.result, c.result);
        EXPECT_EQ(served.reply(), c.queued);
        EXPECT_EQ(served.fetched, c.queued.empty() ? 0 : 1);
    }
}

TEST(DealRcvFrame, NullFrameIsMalformedAndNullInfoIsSkipped)
{
    FakeHost host;
    host.configure();
    ASSERT_EQ(host.dealOnly(READ_STATION_1), 6);
    QString info;
    EXPECT_EQ(host.api().dealRcvFrame(nullptr, &info), 3);
    EXPECT_EQ(info, QString::fromLatin1("0,0,0,"));
    EXPECT_TRUE(host.queued());

    const QByteArray request(READ_2_WORDS.c_str());
    EXPECT_EQ(host.api().dealRcvFrame(&request, nullptr), 6);
    FRAME_PRO record;
    ASSERT_EQ(host.fetch(&record), 1);
    // 19 is the length of a two-word reply. The one-word reply queued before it has 15 characters,
    // so the frame was answered even without an info text.
    EXPECT_EQ(record.frameLen, 19);
}

// The first number is the incoming frame's length; frameInt6 and frameInt7 of the record found in
// the queue follow, then its text after the last comma. The report describes the queue as it was
// before the frame's own reply went in, so it lags one frame behind.
TEST(DealRcvFrame, InfoTextReportsTheReplyLeftQueuedByAnEarlierFrame)
{
    FakeHost host;
    host.configure();
    // First frame after configuration: nothing queued, nothing reported.
    EXPECT_TRUE(host.serve(READ_STATION_1).info.isEmpty());
    // A reply is queued now: the next frame reports on it, by its own length.
    EXPECT_EQ(host.serve(READ_2_WORDS).info, QString::fromLatin1("17,0,0,"));
    // A malformed frame reports too, and leaves the reply queued ...
    const Served malformed = host.serve(":0103000000FB\r\n\n");
    EXPECT_EQ(malformed.result, 3);
    EXPECT_EQ(malformed.info, QString::fromLatin1("16,0,0,"));
    // ... so the frame after it is told of that same reply.
    const std::string longer = frame("01 03 0000 0001 0000");
    // Eight bytes and the LRC are 18 digits; with the colon and CR LF that makes 21.
    EXPECT_EQ(host.serve(longer).info, QString::fromLatin1("21,0,0,"));
    // After a frame for another station the queue is empty again.
    EXPECT_EQ(host.serve(frame("02 03 0000 0001")).info, QString::fromLatin1("17,0,0,"));
    EXPECT_TRUE(host.serve(READ_STATION_1).info.isEmpty());
}

TEST(DealRcvFrame, TwoFramesWithoutFetchingLeaveOnlyTheSecondReply)
{
    FakeHost host;
    host.configure();
    host.setWord(0, 0x0102);
    ASSERT_EQ(host.dealOnly(frame("01 07 0000 0001")), 6);
    EXPECT_EQ(host.reply(READ_STATION_1), frame("01 03 02 0102"));
}

TEST(DealRcvFrame, BroadcastWriteIsCarriedOutWithoutReply)
{
    FakeHost host;
    host.configure();
    // The reply queued here gives the later count of 0 its meaning: the broadcast adds no reply
    // and also drops the one already waiting.
    ASSERT_EQ(host.dealOnly(READ_STATION_1), 6);
    const Served served = host.serve(frame("00 06 0001 0003"));
    EXPECT_EQ(served.result, 7);
    EXPECT_EQ(served.fetched, 0);
    EXPECT_EQ(host.word(1), 3u);
    EXPECT_EQ(host.notifications, std::vector<Notification>{lwChange(1)});
}

TEST(DealRcvFrame, BroadcastWithWrongLrcWritesNothing)
{
    FakeHost host;
    host.configure();
    // A broadcast gives 7 whether or not it was carried out, so only the word and the
    // notifications show that a wrong LRC stopped the write.
    EXPECT_EQ(host.serve(frames::frameWithLrc("000600010003", "00")).result, 7);
    EXPECT_EQ(host.word(1), 0u);
    EXPECT_TRUE(host.notifications.empty());
}

TEST(DealRcvFrame, WriteWithoutCallbackStoresTheValue)
{
    FakeHost host;
    host.configure();
    host.api().setAddrValueChangeCallBack(nullptr);
    EXPECT_EQ(host.reply(frame("01 06 0002 4321")), frame("01 06 0002 4321"));
    EXPECT_EQ(host.word(2), 0x4321u);
    EXPECT_TRUE(host.notifications.empty());
}

TEST(DealRcvFrame, StationFromAnEarlierCallAppliesToTheNextFrame)
{
    FakeHost host;
    host.configure("0#0#1#0#0");
    EXPECT_EQ(resultForStation(host, 1), 6);
    // 200 is C8 in hex, the station byte of the last request below. A new initProperty call
    // replaces the station, and station 1 is no longer answered.
    host.configure("0#0#200#0#0");
    EXPECT_EQ(resultForStation(host, 1), 7);
    EXPECT_EQ(resultForStation(host, 200), 6);
    // The exception reply carries the configured station.
    EXPECT_EQ(host.reply(frame("C8 07 0000 0001")), frames::exceptionReply(7, 1, 200));
}
