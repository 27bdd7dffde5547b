// A master's stream on a socketpair with small system buffers, served by the
// gateway's event loop: what the system does not take is kept and written in
// order once the socket has room, a peer that has gone is told once and from
// the event loop, and reading pauses and resumes without losing bytes.
#include "master_stream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The smallest the system allows: a reply of a few KiB is taken in part.
constexpr int SMALL_BUFFER = 4096;
// Turns of the event loop a step may take before it counts as stuck.
constexpr int MAX_TURNS = 100000;

// The near end goes to a MasterStream; the test plays the master at the far
// end, which reads only when told to.
class Pair {
public:
    Pair()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        for (const int fd : fds_) {
            EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SMALL_BUFFER, sizeof SMALL_BUFFER),
                      0);
            EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SMALL_BUFFER, sizeof SMALL_BUFFER),
                      0);
        }
        ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    }
    ~Pair() { closeFar(); }
    // The stream closes it.
    int takeNear() { return fds_[0]; }
    void closeFar()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }
    void sendFromFar(const std::string &bytes)
    {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything that has arrived at the far end so far.
    std::string drainFar()
    {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds_[1], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }

private:
    int fds_[2] = {-1, -1};
};

// Turns the event loop until done holds, at most MAX_TURNS times.
bool turnUntil(const std::function<bool()> &done)
{
    for (int turn = 0; turn < MAX_TURNS && !done(); ++turn)
        QCoreApplication::processEvents();
    return done();
}

void turn(int turns)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

// Reply number n of size bytes: its number first, then letters that depend
// on it, so a record lost, doubled, cut or moved shows.
std::string record(int n, size_t size)
{
    char head[16];
    std::snprintf(head, sizeof head, "#%06d:", n);
    std::string bytes(head);
    bytes.resize(size, ' ');
    for (size_t i = bytes.find(':') + 1; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (static_cast<size_t>(n) * 7 + i) % 26);
    return bytes;
}

// Where got first differs from expected (its record given), or "" when equal.
std::string difference(const std::string &got, const std::string &expected, size_t recordSize)
{
    if (got == expected)
        return std::string();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(expected.size())
        + ", first difference at byte " + std::to_string(at) + " (record "
        + std::to_string(at / recordSize) + ")";
}

class MasterStreamTest : public testing::Test {
protected:
    // The stream's notifiers go later: gone before the next test.
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

struct KeptCase {
    const char *name;
    int records;
    size_t recordSize;
    // Records sent while the master reads nothing; the rest are sent one
    // at each turn of the event loop while it reads.
    int sentBeforeReading;
};

const KeptCase KEPT_CASES[] = {
    {"replies larger than the buffer, all before the master reads", 40, 9000, 40},
    {"small replies behind a full buffer", 3000, 19, 3000},
    {"replies sent while kept ones are being written", 60, 5000, 10},
};

TEST_F(MasterStreamTest, KeptRepliesArriveInOrderExactlyOnce)
{
    for (const KeptCase &c : KEPT_CASES) {
        SCOPED_TRACE(c.name);
        Pair pair;
        int readable = 0;
        int failed = 0;
        MasterStream stream(
            pair.takeNear(), [&]() { ++readable; }, [&]() { ++failed; });
        std::string expected;
        int next = 0;
        auto sendNext = [&]() {
            const std::string bytes = record(next++, c.recordSize);
            expected += bytes;
            stream.send(bytes.data(), static_cast<qint64>(bytes.size()));
        };

        while (next < c.sentBeforeReading) {
            const qint64 keptBefore = stream.unsentBytes();
            sendNext();
            // Behind kept bytes nothing goes straight to the system.
            if (keptBefore > 0) {
                ASSERT_EQ(stream.unsentBytes(), keptBefore + static_cast<qint64>(c.recordSize))
                    << "record " << next - 1;
            }
        }
        // The master reads nothing yet: the kept bytes stay.
        turn(10);
        ASSERT_GT(stream.unsentBytes(), 0);
        EXPECT_LT(stream.unsentBytes(), static_cast<qint64>(expected.size()));

        std::string got;
        ASSERT_TRUE(turnUntil([&]() {
            got += pair.drainFar();
            if (next < c.records)
                sendNext();
            return next == c.records && stream.unsentBytes() == 0 && got.size() >= expected.size();
        })) << "kept "
            << stream.unsentBytes() << ", arrived " << got.size() << " of " << expected.size();
        got += pair.drainFar();
        EXPECT_EQ(difference(got, expected, c.recordSize), "");

        // Once drained, a reply goes to the system at once.
        const std::string last = record(next, 19);
        stream.send(last.data(), static_cast<qint64>(last.size()));
        EXPECT_EQ(stream.unsentBytes(), 0);
        EXPECT_EQ(pair.drainFar(), last);
        EXPECT_TRUE(stream.isConnected());
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(readable, 0);
    }
}

struct ClosedCase {
    const char *name;
    bool kept;  // bytes were kept unsent when the master closed
};

const ClosedCase CLOSED_CASES[] = {
    {"the send finds the master gone", false},
    {"the kept bytes find the master gone", true},
};

TEST_F(MasterStreamTest, AMasterThatClosesIsToldOnceFromTheEventLoop)
{
    for (const ClosedCase &c : CLOSED_CASES) {
        SCOPED_TRACE(c.name);
        Pair pair;
        int failed = 0;
        MasterStream *streamPointer = nullptr;
        MasterStream stream(
            pair.takeNear(), []() {},
            [&]() {
                ++failed;
                EXPECT_FALSE(streamPointer->isConnected());
            });
        streamPointer = &stream;
        const std::string reply = record(0, 20000);
        if (c.kept) {
            stream.send(reply.data(), static_cast<qint64>(reply.size()));
            ASSERT_GT(stream.unsentBytes(), 0);
            pair.closeFar();
            ASSERT_TRUE(turnUntil([&]() { return failed > 0; }));
        } else {
            pair.closeFar();
            stream.send(reply.data(), static_cast<qint64>(reply.size()));
            EXPECT_EQ(failed, 0) << "told from within send";
            EXPECT_FALSE(stream.isConnected());
            ASSERT_TRUE(turnUntil([&]() { return failed > 0; }));
        }
        EXPECT_FALSE(stream.isConnected());
        EXPECT_EQ(stream.unsentBytes(), 0);
        char buffer[16];
        EXPECT_EQ(stream.readSome(buffer, sizeof buffer), -1);

        // Later sends are dropped and tell nothing more.
        for (int i = 0; i < 3; ++i)
            stream.send(reply.data(), static_cast<qint64>(reply.size()));
        EXPECT_EQ(stream.unsentBytes(), 0);
        turn(20);
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(stream.readSome(buffer, sizeof buffer), -1);
    }
}

TEST_F(MasterStreamTest, ReadSomeGivesWhatCameThenZeroThenMinusOneAtTheEnd)
{
    Pair pair;
    MasterStream stream(
        pair.takeNear(), []() {}, []() {});
    char buffer[8];
    EXPECT_EQ(stream.readSome(buffer, sizeof buffer), 0);

    pair.sendFromFar("0123456789AB");
    ASSERT_EQ(stream.readSome(buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    ASSERT_EQ(stream.readSome(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "89AB");
    EXPECT_EQ(stream.readSome(buffer, sizeof buffer), 0);

    // What the master sent before it closed is still read first.
    pair.sendFromFar("CD");
    pair.closeFar();
    ASSERT_EQ(stream.readSome(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "CD");
    EXPECT_EQ(stream.readSome(buffer, sizeof buffer), -1);
    EXPECT_TRUE(stream.isConnected()) << "no send has failed";
}

TEST_F(MasterStreamTest, PausedReadingCallsNothingAndResumesWithWhatArrivedMeanwhile)
{
    Pair pair;
    MasterStream *streamPointer = nullptr;
    int readable = 0;
    std::string got;
    // Takes at most two bytes a call: the rest must call it again.
    MasterStream stream(
        pair.takeNear(),
        [&]() {
            ++readable;
            char buffer[2];
            const qint64 n = streamPointer->readSome(buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
        },
        []() {});
    streamPointer = &stream;

    pair.sendFromFar("first");
    ASSERT_TRUE(turnUntil([&]() { return got == "first"; })) << got;
    EXPECT_GE(readable, 3);

    stream.setReading(false);
    pair.sendFromFar("second");
    const int readableWhenPaused = readable;
    turn(50);
    EXPECT_EQ(readable, readableWhenPaused);
    EXPECT_EQ(got, "first");

    stream.setReading(true);
    ASSERT_TRUE(turnUntil([&]() { return got == "firstsecond"; })) << got;
    char buffer[8];
    EXPECT_EQ(stream.readSome(buffer, sizeof buffer), 0);
}

}  // namespace
