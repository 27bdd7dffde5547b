// The locking contract with the host's threads: checks come before the
// host's mutex is taken, and accesses to LB and LW wait for it.
#include "support/fake_host.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using frames::exceptionReply;
using frames::frame;

namespace {

// Generous: a request that waits for the mutex never finishes within it,
// one that does not wait finishes at once.
constexpr auto DEADLOCK_GUARD = std::chrono::seconds(20);

class Locking : public ::testing::Test {
protected:
    void SetUp() override { host.configure(); }
    FakeHost host;
};

}  // namespace

TEST_F(Locking, RefusedRequestsDoNotWaitForAMutexAnotherThreadHolds)
{
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {frame("01 03 EA60 0001"), exceptionReply(3, 2)},
        {frame("01 04 0000 0080"), exceptionReply(4, 3)},
        {frame("01 01 EA5F 0002"), exceptionReply(1, 2)},
        {frame("01 02 0000 07F9"), exceptionReply(2, 3)},
        {frame("01 05 EA61 FF00"), exceptionReply(5, 2)},
        {frame("01 06 EA61 0001"), exceptionReply(6, 2)},
        {frame("01 0F EA61 0001 01 01"), exceptionReply(15, 2)},
        {frame("01 0F 0000 0009 01 01"), exceptionReply(15, 3)},
        {frame("01 10 EA60 0001 02 0001"), exceptionReply(16, 2)},
        {frame("01 10 0000 0002 02 0001"), exceptionReply(16, 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        std::promise<void> held;
        std::promise<void> release;
        std::thread holder([&] {
            host.mutex.lock();
            held.set_value();
            release.get_future().wait();
            host.mutex.unlock();
        });
        held.get_future().wait();
        auto served = std::async(std::launch::async, [&] {
            QString info;
            const QByteArray bytes(c.request.data(), static_cast<int>(c.request.size()));
            return host.api().dealRcvFrame(&bytes, &info);
        });
        const bool finished = served.wait_for(DEADLOCK_GUARD) == std::future_status::ready;
        release.set_value();
        holder.join();
        EXPECT_TRUE(finished) << "the refusal waited for the mutex";
        EXPECT_EQ(served.get(), 6);
        FRAME_PRO record;
        ASSERT_EQ(host.fetch(&record), 1);
        EXPECT_EQ(std::string(record.frameData, static_cast<size_t>(record.frameLen)), c.reply);
    }
    EXPECT_TRUE(host.notifications.empty());
}

TEST_F(Locking, WritesWaitForTheHostsMutex)
{
    for (const std::string &request : {frame("01 06 0003 0102"), frame("01 10 0003 0001 02 0102"),
                                       frame("01 05 0003 FF00"), frame("01 0F 0003 0001 01 01")}) {
        SCOPED_TRACE(request);
        host.lw.assign(host.lw.size(), 0);
        host.lb.assign(host.lb.size(), 0);
        host.mutex.lock();
        auto served = std::async(std::launch::async, [&] {
            QString info;
            const QByteArray bytes(request.data(), static_cast<int>(request.size()));
            return host.api().dealRcvFrame(&bytes, &info);
        });
        // Give the request every chance to run past the lock if it did not
        // take it; it must not have touched the areas.
        served.wait_for(std::chrono::milliseconds(100));
        EXPECT_EQ(host.word(3), 0u);
        EXPECT_EQ(host.lb[3], 0);
        host.mutex.unlock();
        EXPECT_EQ(served.get(), 6);
        EXPECT_TRUE(host.word(3) == 0x0102u || host.lb[3] == 1);
    }
    for (const Notification &n : host.notifications)
        EXPECT_TRUE(n.mutexHeld);
}

// Requests that access LB or LW, reads of nothing and the refused single-coil
// value included (its value is checked under the lock), wait while another
// thread holds the mutex, and are answered once it is released.
TEST_F(Locking, AccessesWaitForTheHostsMutex)
{
    host.setWord(3, 0x0102);
    host.lb[3] = 1;
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {frame("01 03 0003 0001"), frame("01 03 02 0102")},
        {frame("01 04 0003 0000"), frame("01 04 00")},
        {frame("01 01 0003 0001"), frame("01 01 01 01")},
        {frame("01 02 0003 0000"), frame("01 02 00")},
        {frame("01 05 0003 1234"), exceptionReply(5, 3)},
        {frame("01 0F 0003 0000 00"), frame("01 0F 0003 0000")},
        {frame("01 10 0003 0000 00"), frame("01 10 0003 0000")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        host.mutex.lock();
        auto served = std::async(std::launch::async, [&] {
            QString info;
            const QByteArray bytes(c.request.data(), static_cast<int>(c.request.size()));
            return host.api().dealRcvFrame(&bytes, &info);
        });
        // A request that did not wait would be finished long before this.
        EXPECT_EQ(served.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "served while the host held the mutex";
        host.mutex.unlock();
        EXPECT_EQ(served.get(), 6);
        FRAME_PRO record;
        ASSERT_EQ(host.fetch(&record), 1);
        EXPECT_EQ(std::string(record.frameData, static_cast<size_t>(record.frameLen)), c.reply);
    }
}
