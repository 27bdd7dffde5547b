// The monitor's reading of a line it only listens to, without a line: bytes
// cut into frames and noise, frames paired into exchanges on a shared line
// (direction unknown) and on a relay (direction known), each fault named,
// and the summary's counts and percentiles.
#include "monitor_pairing.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using frames::frame;
using frames::frameWithLrc;

namespace {

using From = MonitorPairing::From;

// Takes the length from the string, so the bytes need not end at a NUL.
QByteArray bytes(const std::string &text) { return QByteArray(text.data(), int(text.size())); }

// One thing the pairing is told: a frame ('f'), noise ('n'), the time
// passing ('t'), the end of the watch ('e').
struct Event {
    // Picks the call that run() makes; the fields that the call does not need are left unread.
    char kind;
    From from;
    std::string bytes;
    // Milliseconds on a clock of the test's own. Nothing waits for real time, so the timeouts are
    // exact and the tests fast.
    double atMs;
};

// The text is a whole frame, from the colon to CR LF, as frame() or frameWithLrc() makes it or as
// a test writes it out to damage it.
Event seen(From from, const std::string &frameText, double atMs)
{
    return {'f', from, frameText, atMs};
}
Event noise(const std::string &text, double atMs = 0) { return {'n', From::Unknown, text, atMs}; }
Event tick(double atMs) { return {'t', From::Unknown, "", atMs}; }
Event end() { return {'e', From::Unknown, "", 0}; }

// "station | request | reply | faults" of each exchange, as the line has them.
std::vector<std::string> run(const std::vector<Event> &events,
                             std::vector<double> *replyMs = nullptr)
{
    // A request is given up after 100 ms: one seen at 10 is still waiting at tick(50) and has
    // ended at tick(111).
    MonitorPairing pairing(100, WordsFormat());
    QVector<MonitorExchange> done;
    for (const Event &e : events) {
        switch (e.kind) {
        case 'f':
            pairing.frame(bytes(e.bytes), e.from, e.atMs, QDateTime(), &done);
            break;
        case 'n':
            // The size goes in beside the bytes because FrameSplitter may keep just the start of a
            // long noise. Noise completes no exchange by itself, so there is no list to hand over:
            // it is told later, with a frame, a tick or the finish.
            pairing.noise(bytes(e.bytes), static_cast<qint64>(e.bytes.size()), e.atMs);
            break;
        case 't':
            pairing.tick(e.atMs, &done);
            break;
        default:
            // The pairing can be used on after finish(): one case below ends the watch, adds noise
            // and ends it again.
            pairing.finish(&done);
            break;
        }
    }
    std::vector<std::string> lines;
    for (const MonitorExchange &x : done) {
        // The line without its time, which is not set here.
        const QString line = x.line();
        // Cuts off all that stands before the station, so that the expected lines do not depend on
        // how an unset time is printed.
        lines.push_back(line.mid(line.indexOf(QStringLiteral("| station"))).toStdString());
        if (replyMs != nullptr)
            replyMs->push_back(x.replyMs);
    }
    return lines;
}

// Station 1 is asked for 2 holding registers from address 0. The reply below carries 4 data bytes,
// 000A and 000B, which are the values 10 and 11. Most cases are built from this pair.
const std::string READ = frame("010300000002");
const std::string READ_REPLY = frame("010304000A000B");

// With the direction unknown, a frame's role has to come from what is waiting and from the frame
// itself. With no request waiting, a frame is taken for a request, even one too short to be one.
// In the wait, a frame that can be a reply ends it, also when station or size do not fit, which is
// then named as a fault. One that reads as another master's request ends the wait as a collision
// and starts a wait of its own.
TEST(MonitorPairing, ExchangesOnASharedLineAreTold)
{
    // The reply time is the difference of the two events: 22.5 - 10 gives 12.500 ms. The lengths
    // named in the faults count the colon, the LRC and CR LF: a request has at least 6 bytes, so 1
    // + 12 + 2 + 2 = 17 characters, and frame("0103020001") has 1 + 10 + 2 + 2 = 15. The shortest
    // reply, an exception, has 11.
    const struct {
        const char *name;
        // An LRC is the two's complement of the sum of the bytes. For 010300000002 the sum is 6,
        // so FA is due and 00 is bad; for the reply 010304000A000B it is 1D hex, so E3 is due. An
        // e3 has the right value, yet is a fault of its own, because Modbus ASCII sends its hex
        // digits in upper case.
        std::vector<Event> events;
        // In the case with many pieces of noise, eleven come before the request and one in the
        // wait, and they share one list: eight are told and 3 + 1 are counted as "4 more". In the
        // coils case 10 coils take two data bytes, FF and 03: eight on, then the two lowest bits
        // of the second byte, while its other six bits are filling and not shown.
        std::vector<std::string> lines;
    } cases[] = {
        {"a request and its reply",
         {seen(From::Unknown, READ, 10), seen(From::Unknown, READ_REPLY, 22.5)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11 "
          "| 12.500 ms | ok"}},
        {"no reply within the timeout",
         {seen(From::Unknown, READ, 10), tick(50), tick(111)},
         {"| station 1 | read 2 holding registers from 0 | no reply | - | no reply"}},
        {"a request after the timeout: the first had no reply",
         {seen(From::Unknown, READ, 10), seen(From::Unknown, frame("020300000001"), 200),
          seen(From::Unknown, frame("0203020007"), 201)},
         {"| station 1 | read 2 holding registers from 0 | no reply | - | no reply",
          "| station 2 | read 1 holding register from 0 | 1 holding register from 0: 7 "
          "| 1.000 ms | ok"}},
        {"a reply from another station",
         {seen(From::Unknown, frame("020300000002"), 0), seen(From::Unknown, READ_REPLY, 3)},
         {"| station 2 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11 "
          "| 3.000 ms | reply for another station: 1"}},
        {"a bad LRC answered with exception 8",
         {seen(From::Unknown, frameWithLrc("010300000002", "00"), 0),
          seen(From::Unknown, frame("018308"), 1)},
         {"| station 1 | read 2 holding registers from 0; bad LRC: 00 where FA is due "
          "| exception 8 (memory parity error (a Modbus ASCII panel: the request's LRC was "
          "wrong)) to read holding registers | 1.000 ms | bad LRC: request"}},
        {"a reply with a lowercase LRC",
         {seen(From::Unknown, READ, 0),
          seen(From::Unknown, frameWithLrc("010304000A000B", "e3"), 1)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11; "
          "lowercase LRC: e3 where E3 is due | 1.000 ms | lowercase LRC: reply"}},
        {"garbage before a request goes with it",
         {noise("hello"), seen(From::Unknown, READ, 0), seen(From::Unknown, READ_REPLY, 1)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11 "
          "| 1.000 ms | garbage between frames: 5 \"hello\""}},
        {"a damaged frame in the wait is garbage, and the reply still pairs",
         {seen(From::Unknown, READ, 0), seen(From::Unknown, ":01G3\r\n", 1),
          seen(From::Unknown, READ_REPLY, 2)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11 "
          "| 2.000 ms | garbage between frames: too short: 7 characters where a reply has at "
          "least 11"}},
        {"a second master's request in the wait collides",
         {seen(From::Unknown, READ, 0), seen(From::Unknown, frame("030600050001"), 5),
          seen(From::Unknown, frame("030600050001"), 6)},
         {"| station 1 | read 2 holding registers from 0 | no reply | - | collision with a "
          "second master: a request to station 3 came in the wait; no reply",
          "| station 3 | write register 5: 1 | wrote register 5: 1 | 1.000 ms | ok"}},
        {"a frame too short for a request is the reply, and does not fit",
         {seen(From::Unknown, READ, 0), seen(From::Unknown, frame("0103020001"), 1)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 1 (2 data "
          "bytes where 4 are due) | 1.000 ms | reply not fitting the request"}},
        {"a lone frame too short for a request is a request all the same",
         {seen(From::Unknown, frame("0103020001"), 1), end()},
         {"| station 1 | too short: 15 characters where a request has at least 17 | no reply | - "
          "| too short: request; no reply"}},
        {"an exception reply and a coil read pair by their size",
         {seen(From::Unknown, frame("0103EA600001"), 0), seen(From::Unknown, frame("018302"), 1),
          seen(From::Unknown, frame("01010000000A"), 2),
          seen(From::Unknown, frame("010102FF03"), 3)},
         {"| station 1 | read 1 holding register from 60000 | exception 2 (illegal data address) "
          "to read holding registers | 1.000 ms | ok",
          "| station 1 | read 10 coils from 0 | 10 coils from 0: on, on, on, on, on, on, on, on, "
          "on, on | 1.000 ms | ok"}},
        {"noise that no frame follows within the timeout is told alone",
         {noise("ab", 10), tick(100), noise("cd", 105), tick(220)},
         {"| station ? | no request seen | no reply seen | - | garbage between frames: 2 \"ab\"; "
          "garbage between frames: 2 \"cd\""}},
        {"noise in many pieces: the first eight told, the rest counted",
         {noise("1"), noise("2"), noise("3"), noise("4"), noise("5"), noise("6"), noise("7"),
          noise("8"), noise("9"), noise("10"), noise("11"), seen(From::Unknown, READ, 0),
          noise("12"), seen(From::Unknown, READ_REPLY, 1)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11 "
          "| 1.000 ms | garbage between frames: 1 \"1\"; garbage between frames: 1 \"2\"; "
          "garbage between frames: 1 \"3\"; garbage between frames: 1 \"4\"; garbage between "
          "frames: 1 \"5\"; garbage between frames: 1 \"6\"; garbage between frames: 1 \"7\"; "
          "garbage between frames: 1 \"8\"; garbage between frames: 4 more"}},
        {"a broadcast expects no reply",
         {seen(From::Unknown, frame("00060005000A"), 0)},
         {"| station 0 | write register 5: 10 | broadcast, no reply expected | - | ok"}},
        {"the end of the watch ends a waiting request and tells the noise left",
         {seen(From::Unknown, READ, 0), end(), noise("x"), end()},
         {"| station 1 | read 2 holding registers from 0 | no reply | - | no reply",
          "| station ? | no request seen | no reply seen | - | garbage between frames: 1 \"x\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole lists, so an exchange too many, one missing or two in the wrong order
        // fails as well as a wrong text.
        EXPECT_EQ(run(c.events), c.lines);
    }
}

// Here the sender decides the role, not the size. The 15-character frame that is a lone request on
// a shared line is a reply when it comes from the slave, a slave's frame without a request is told
// as such, and a damaged frame from the slave ends the wait instead of passing for garbage.
TEST(MonitorPairing, ARelayKnowsEachFramesDirection)
{
    const struct {
        const char *name;
        // When the master asks again, the first request ends at once with no reply, without the
        // timeout running out, and the reply is timed from the second: 2 - 1 gives 1.000 ms. In
        // the damaged reply the X is at position 5 counted from 0, the colon being 0.
        std::vector<Event> events;
        std::vector<std::string> lines;
    } cases[] = {
        {"a reply of any size pairs",
         {seen(From::Master, READ, 0), seen(From::Slave, frame("0103020001"), 1)},
         {"| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 1 (2 data "
          "bytes where 4 are due) | 1.000 ms | reply not fitting the request"}},
        {"a reply for another function",
         {seen(From::Master, READ, 0), seen(From::Slave, frame("010404000A000B"), 1)},
         {"| station 1 | read 2 holding registers from 0 | 2 input registers: 10, 11 | 1.000 ms "
          "| reply for another function: 4"}},
        {"a reply without a request",
         {seen(From::Slave, READ_REPLY, 1)},
         {"| station 1 | no request seen | 2 holding registers: 10, 11 | - | reply without a "
          "request"}},
        {"the master asking again: the first had no reply",
         {seen(From::Master, READ, 0), seen(From::Master, READ, 1),
          seen(From::Slave, READ_REPLY, 2)},
         {"| station 1 | read 2 holding registers from 0 | no reply | - | no reply",
          "| station 1 | read 2 holding registers from 0 | 2 holding registers from 0: 10, 11 "
          "| 1.000 ms | ok"}},
        {"a damaged reply pairs and is named",
         {seen(From::Master, READ, 0), seen(From::Slave, ":0103X4000A000BDB\r\n", 1)},
         {"| station 1 | read 2 holding registers from 0 | not hex: \"X\" at position 5 "
          "| 1.000 ms | not hex: reply"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.events), c.lines);
    }
}

// The splitter gets a stream in slices and must give the same pieces wherever the cuts fall, since
// a serial line or a socket hands over bytes in lumps that have nothing to do with frames.
TEST(FrameSplitter, BytesBecomeFramesAndNoiseHoweverTheyAreCut)
{
    const std::string good = frame("010300000002");
    const struct {
        const char *name;
        std::string stream;
        // Noise is held until a frame begins after it, so "cd" is one piece of 2 even when fed a
        // byte at a time. A colon starts a frame afresh, which makes the cut-short :0103 before it
        // noise. In the overlong case the size is the full 1 + 1200 + 2 = 1203 characters, while
        // the bytes kept are just the beginning.
        std::vector<std::string> pieces;  // frames as they are, noise as "noise N first"
        // Set where the stream ends inside a frame: the splitter holds on to :0103, as more of it
        // may still come, and gives it up as noise when flushed.
        bool flush;
    } cases[] = {
        {"one frame", good, {good}, false},
        {"noise, a frame, noise held until the next frame",
         "ab" + good + "cd" + good,
         {"noise 2 ab", good, "noise 2 cd", good},
         false},
        {"a frame cut short by the next", ":0103" + good, {"noise 5 :0103", good}, false},
        {"an unfinished frame is noise at the end", good + ":0103", {good, "noise 5 :0103"}, true},
        {"a frame too long for any reply is noise",
         ":" + std::string(1200, '0') + "\r\n" + good,
         {"noise 1203 :0000000000000000000000000000000", good},
         false},
    };
    for (const auto &c : cases) {
        // Cutting after each byte tries every possible break, also the one between CR and LF; the
        // last size feeds the stream in one go.
        for (const size_t cut : {size_t(1), size_t(3), c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", cut every " + std::to_string(cut));
            // A new splitter for each cut size, because it keeps unfinished bytes from one feed to
            // the next.
            FrameSplitter splitter;
            QVector<FrameSplitter::Piece> pieces;
            // The last slice may be shorter, as substr() stops at the end of the string. Pieces
            // from all the feeds gather in one list.
            for (size_t at = 0; at < c.stream.size(); at += cut)
                splitter.feed(bytes(c.stream.substr(at, cut)), &pieces);
            if (c.flush)
                splitter.flush(&pieces);
            std::vector<std::string> shown;
            for (const FrameSplitter::Piece &p : pieces)
                shown.push_back(p.isFrame ? p.bytes.toStdString()
                                          : "noise " + std::to_string(p.size) + " "
                                        + p.bytes.toStdString());
            EXPECT_EQ(shown, c.pieces);
        }
    }
}

// Feeds in 200 replies of 1 to 200 ms and one exchange without a reply, so that the exact
// percentiles are known beforehand.
TEST(MonitorSummary, CountsFaultsByKindAndTellsReplyTimePercentiles)
{
    MonitorSummary summary;
    for (int i = 1; i <= 200; ++i) {
        MonitorExchange x;
        x.replyMs = i;  // 1 to 200 ms
        // True for 50, 100, 150 and 200, which makes the 4 bad LRCs. The summary counts by the
        // part before the colon, so "bad LRC: reply" is counted as "bad LRC".
        if (i % 50 == 0)
            x.faults << QStringLiteral("bad LRC: reply");
        summary.add(x);
    }
    // Has no reply time set. It brings the exchanges to 201 and those with faults to 5, while the
    // times remain those of the 200 replies.
    MonitorExchange silent;
    silent.faults << QStringLiteral("no reply");
    summary.add(silent);
    const QString text = summary.text();
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("-- 201 exchanges, 5 with faults: bad LRC 4, no reply 1; reply time p50 ")))
        << text.toStdString();
    // Within the 1 % of a bucket: p50 of 1..200 is 100, p99 198; the maximum exactly.
    const QStringList parts = text.split(QLatin1Char(' '));
    // The figure is the word after its label. If the label were missing, indexOf() would give -1
    // and the word taken would be the leading "--", which reads as 0 and fails the check below.
    const double p50 = parts.at(parts.indexOf(QStringLiteral("p50")) + 1).toDouble();
    const double p99 = parts.at(parts.indexOf(QStringLiteral("p99")) + 1).toDouble();
    EXPECT_NEAR(p50, 100, 1.0);
    // One percent of 198 is 1.98, hence the wider margin than for p50.
    EXPECT_NEAR(p99, 198, 2.0);
    EXPECT_TRUE(text.endsWith(QStringLiteral("max 200.000 ms\n"))) << text.toStdString();

    // With nothing added there is no percentile to give, and the text says "no replies" in the
    // place of the times.
    MonitorSummary none;
    EXPECT_EQ(none.text().toStdString(), "-- 0 exchanges, 0 with faults; no replies\n");
}

}  // namespace
