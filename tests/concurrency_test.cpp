// The host's own threads and the driver share LB and LW under one QMutex.
// Host threads write and read whole patterns under the lock while requests
// are served, one at a time, from another thread, as a host's communication
// thread serves them. A read reply must be a snapshot of one moment, and a
// multiple write must reach the host's threads whole or not at all.
//
// Nothing here is timed: every thread runs a bounded loop, the host's
// threads each finish one pass before the first request, and the checks
// count what they saw.
#include "support/fake_host.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <QMutexLocker>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using frames::frame;
using frames::hexByte;
using frames::hexWord;

namespace {

// A pattern of generation g over a block: word i holds g in its high byte and
// i in its low byte; coil i holds bit (i mod 8) of g, so every data byte of a
// coil read is g. A block that mixes two generations, or words out of place,
// does not fit any one g.
constexpr unsigned BLOCK_WORDS = 32;
constexpr unsigned BLOCK_COILS = 64;
constexpr unsigned SNAPSHOT_WORDS = 100;  // written by the host, read by requests
constexpr unsigned SNAPSHOT_COILS = 500;
constexpr unsigned SHARED_WORDS = 1000;  // written by the host and by requests
constexpr unsigned SHARED_COILS = 2000;
constexpr int ROUNDS = 400;
constexpr int HOST_WRITERS = 2;
constexpr int HOST_READERS = 2;

unsigned wordOf(unsigned generation, unsigned i) { return ((generation & 0xFF) << 8) | (i & 0xFF); }

void writeWords(FakeHost &host, unsigned first, unsigned generation)
{
    for (unsigned i = 0; i < BLOCK_WORDS; ++i)
        host.setWord(static_cast<int>(first + i), wordOf(generation, i));
}

void writeCoils(FakeHost &host, unsigned first, unsigned generation)
{
    for (unsigned i = 0; i < BLOCK_COILS; ++i)
        host.lb[first + i] = static_cast<unsigned char>((generation >> (i % 8)) & 1);
}

// With the mutex held.
bool wordsAreOnePattern(const FakeHost &host, unsigned first)
{
    const unsigned generation = host.word(static_cast<int>(first)) >> 8;
    for (unsigned i = 0; i < BLOCK_WORDS; ++i) {
        if (host.word(static_cast<int>(first + i)) != wordOf(generation, i))
            return false;
    }
    return true;
}

bool coilsAreOnePattern(const FakeHost &host, unsigned first)
{
    unsigned generation = 0;
    for (unsigned k = 0; k < 8; ++k)
        generation |= static_cast<unsigned>(host.lb[first + k] & 1) << k;
    for (unsigned i = 0; i < BLOCK_COILS; ++i) {
        if (host.lb[first + i] != ((generation >> (i % 8)) & 1))
            return false;
    }
    return true;
}

std::vector<unsigned> replyData(const std::string &reply)
{
    // ":", station, function code, byte count, data, LRC, CR LF.
    std::vector<unsigned> data;
    for (size_t at = 7; at + 4 < reply.size(); at += 2)
        data.push_back(static_cast<unsigned>(std::stoul(reply.substr(at, 2), nullptr, 16)));
    return data;
}

bool replyWordsAreOnePattern(const std::vector<unsigned> &data)
{
    if (data.size() != 2 * BLOCK_WORDS)
        return false;
    for (unsigned i = 0; i < BLOCK_WORDS; ++i) {
        if (data[2 * i] != data[0] || data[2 * i + 1] != i)
            return false;
    }
    return true;
}

bool replyCoilsAreOnePattern(const std::vector<unsigned> &data)
{
    if (data.size() != BLOCK_COILS / 8)
        return false;
    for (unsigned byte : data) {
        if (byte != data[0])
            return false;
    }
    return true;
}

std::string readRequest(unsigned functionCode, unsigned first, unsigned quantity)
{
    return frame("01" + hexByte(functionCode) + hexWord(first) + hexWord(quantity));
}

std::string writeWordsRequest(unsigned first, unsigned generation)
{
    std::string hex = "0110" + hexWord(first) + hexWord(BLOCK_WORDS) + hexByte(2 * BLOCK_WORDS);
    for (unsigned i = 0; i < BLOCK_WORDS; ++i)
        hex += hexWord(wordOf(generation, i));
    return frame(hex);
}

std::string writeCoilsRequest(unsigned first, unsigned generation)
{
    std::string hex = "010F" + hexWord(first) + hexWord(BLOCK_COILS) + hexByte(BLOCK_COILS / 8);
    for (unsigned i = 0; i < BLOCK_COILS / 8; ++i)
        hex += hexByte(generation);
    return frame(hex);
}

// What went wrong, counted by every thread; the first case kept for the
// failure message.
class Findings {
public:
    void add(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_++ == 0)
            first_ = what;
    }
    int count() const { return count_; }
    const std::string &first() const { return first_; }

private:
    std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

// Runs host threads beside a serving thread. Each host thread repeats its
// step, taking the host's mutex itself, until the serving thread is done;
// the serving thread starts once every host thread has made one step.
class HostThreads {
public:
    using Step = std::function<void(unsigned pass)>;

    void add(Step step) { steps_.push_back(std::move(step)); }

    void runBeside(const std::function<void()> &serve)
    {
        std::atomic<bool> done{false};
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (const Step &step : steps_) {
            threads.emplace_back([&done, &started, &step] {
                unsigned pass = 0;
                do {
                    step(++pass);
                    if (pass == 1)
                        started.fetch_add(1);
                    std::this_thread::yield();
                } while (!done.load());
            });
        }
        std::thread server([&] {
            while (started.load() < static_cast<int>(steps_.size()))
                std::this_thread::yield();
            serve();
            done.store(true);
        });
        server.join();
        for (std::thread &t : threads)
            t.join();
    }

private:
    std::vector<Step> steps_;
};

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.configure();
        writeWords(host, SNAPSHOT_WORDS, 0);
        writeWords(host, SHARED_WORDS, 0);
        writeCoils(host, SNAPSHOT_COILS, 0);
        writeCoils(host, SHARED_COILS, 0);
    }

    // Serves one request from the serving thread and returns its reply.
    std::string serve(const std::string &request)
    {
        QString info;
        const QByteArray bytes(request.data(), static_cast<int>(request.size()));
        if (host.api().dealRcvFrame(&bytes, &info) != 6) {
            findings.add("no reply to " + request);
            return std::string();
        }
        FRAME_PRO record;
        if (host.fetch(&record) != 1) {
            findings.add("reply to " + request + " cannot be fetched");
            return std::string();
        }
        for (const Notification &n : host.notifications) {
            if (!n.mutexHeld)
                findings.add("notification without the mutex for " + request);
        }
        host.notifications.clear();
        return std::string(record.frameData, static_cast<size_t>(record.frameLen));
    }

    void expectSnapshotOfWords(unsigned functionCode, unsigned first)
    {
        const std::string reply = serve(readRequest(functionCode, first, BLOCK_WORDS));
        ++readsChecked;
        if (!replyWordsAreOnePattern(replyData(reply)))
            findings.add("torn word read: " + reply);
    }

    void expectSnapshotOfCoils(unsigned functionCode, unsigned first)
    {
        const std::string reply = serve(readRequest(functionCode, first, BLOCK_COILS));
        ++readsChecked;
        if (!replyCoilsAreOnePattern(replyData(reply)))
            findings.add("torn coil read: " + reply);
    }

    // A host thread that writes its own generations, 0x80 and up, into both
    // blocks of `words` and `coils` under one hold of the mutex.
    HostThreads::Step hostWriter(unsigned words, unsigned coils)
    {
        return [this, words, coils](unsigned pass) {
            QMutexLocker lock(&host.mutex);
            writeWords(host, words, 0x80 | (pass & 0x7F));
            writeCoils(host, coils, 0x80 | (pass & 0x7F));
        };
    }

    // A host thread that looks at both blocks under the mutex.
    HostThreads::Step hostReader(unsigned words, unsigned coils)
    {
        return [this, words, coils](unsigned) {
            QMutexLocker lock(&host.mutex);
            if (!wordsAreOnePattern(host, words))
                findings.add("a host thread saw LW words half written");
            if (!coilsAreOnePattern(host, coils))
                findings.add("a host thread saw LB coils half written");
            ++hostChecks;
        };
    }

    FakeHost host;
    Findings findings;
    int readsChecked = 0;
    std::atomic<int> hostChecks{0};
};

}  // namespace

TEST_F(Concurrency, ReadRepliesAreSnapshotsWhileHostThreadsWritePatterns)
{
    HostThreads threads;
    for (int i = 0; i < HOST_WRITERS; ++i)
        threads.add(hostWriter(SNAPSHOT_WORDS, SNAPSHOT_COILS));
    threads.runBeside([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            expectSnapshotOfWords(3, SNAPSHOT_WORDS);
            expectSnapshotOfWords(4, SNAPSHOT_WORDS);
            expectSnapshotOfCoils(1, SNAPSHOT_COILS);
            expectSnapshotOfCoils(2, SNAPSHOT_COILS);
        }
    });
    EXPECT_EQ(readsChecked, 4 * ROUNDS);
    EXPECT_EQ(findings.count(), 0) << findings.first();
}

TEST_F(Concurrency, MultipleWritesReachHostThreadsWholeOrNotAtAll)
{
    HostThreads threads;
    for (int i = 0; i < HOST_READERS; ++i)
        threads.add(hostReader(SHARED_WORDS, SHARED_COILS));
    // The host writes the same blocks too: requests and host alike must
    // leave them holding one pattern.
    threads.add(hostWriter(SHARED_WORDS, SHARED_COILS));
    threads.runBeside([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            const unsigned generation = static_cast<unsigned>(round) & 0x7F;
            const std::string words = writeWordsRequest(SHARED_WORDS, generation);
            if (serve(words) != frame("0110" + hexWord(SHARED_WORDS) + hexWord(BLOCK_WORDS)))
                findings.add("wrong reply to " + words);
            const std::string coils = writeCoilsRequest(SHARED_COILS, generation);
            if (serve(coils) != frame("010F" + hexWord(SHARED_COILS) + hexWord(BLOCK_COILS)))
                findings.add("wrong reply to " + coils);
            expectSnapshotOfWords(3, SHARED_WORDS);
            expectSnapshotOfCoils(1, SHARED_COILS);
        }
    });
    EXPECT_EQ(readsChecked, 2 * ROUNDS);
    EXPECT_GE(hostChecks.load(), HOST_READERS);
    EXPECT_EQ(findings.count(), 0) << findings.first();
}
