// The program's event dispatcher against Qt's own: every scenario runs on a
// thread of its own, once with EpollDispatcher and once with Qt's
// QEventDispatcherUNIX, and each run must tell what the scenario expects.
// The scenarios are what the program and Qt's classes rely on: the order of
// posted events and timers, timers that stop themselves, notifiers woken by
// data, room and hang-ups, a notifier taken away in the turn it was ready
// in, wake-ups and a stop from other threads, nested loops, a descriptor
// epoll cannot watch, and a turn that leaves the notifiers out.
#include "epoll_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Trace = std::vector<std::string>;

// A connected pair of stream sockets: what one end writes, the other reads.
class SocketPair {
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    ~SocketPair()
    {
        closeFar();
        ::close(fds_[0]);
    }
    int near() const { return fds_[0]; }
    void sendFromFar(const char *text) { EXPECT_GT(::write(fds_[1], text, strlen(text)), 0); }
    void closeFar()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }
    // What arrived at the near end ("" at end of stream).
    std::string receive()
    {
        char buffer[64];
        const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int fds_[2] = {-1, -1};
};

// Ends the loop after a while should a scenario's own end never come: the
// trace then tells, and the test fails instead of hanging.
void guard(QEventLoop &loop, Trace &trace)
{
    QTimer::singleShot(5000, &loop, [&]() {
        trace.push_back("gave up waiting");
        loop.quit();
    });
}

void singleShot(int ms, QObject *context, std::function<void()> slot)
{
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(slot));
}

enum class TakenAway { Deleted, Disabled };

// Both notifiers are ready in one turn, the read notifier first: it takes
// the write notifier away, whose activation must not follow.
void notifierTakenAwayInItsTurn(Trace &trace, TakenAway how)
{
    QEventLoop loop;
    SocketPair pair;
    QSocketNotifier read(pair.near(), QSocketNotifier::Read);
    std::unique_ptr<QSocketNotifier> write(
        new QSocketNotifier(pair.near(), QSocketNotifier::Write));
    QObject::connect(write.get(), &QSocketNotifier::activated,
                     [&]() { trace.push_back("write notifier"); });
    QObject::connect(&read, &QSocketNotifier::activated, [&]() {
        trace.push_back("read " + pair.receive());
        read.setEnabled(false);
        if (how == TakenAway::Deleted)
            write.reset();
        else
            write->setEnabled(false);
        singleShot(10, &loop, [&]() {
            trace.push_back("end");
            loop.quit();
        });
    });
    pair.sendFromFar("y");
    guard(loop, trace);
    loop.exec();
}

struct Scenario {
    const char *name;
    std::function<void(Trace &)> run;
    Trace expected;
};

const Scenario SCENARIOS[] = {
    {"PostedEventsAndZeroTimersInQtsOrder",
     [](Trace &trace) {
         // Events posted while the posted events are sent wait for the next
         // turn; a zero timer fires in the turn it was started in.
         QEventLoop loop;
         QTimer zero;
         zero.setSingleShot(true);
         zero.setInterval(0);
         QObject::connect(&zero, &QTimer::timeout, [&]() { trace.push_back("zero timer"); });
         QMetaObject::invokeMethod(
             &loop,
             [&]() {
                 trace.push_back("posted 1");
                 QMetaObject::invokeMethod(
                     &loop, [&]() { trace.push_back("posted 2"); }, Qt::QueuedConnection);
             },
             Qt::QueuedConnection);
         zero.start();
         singleShot(20, &loop, [&]() {
             trace.push_back("20 ms");
             loop.quit();
         });
         guard(loop, trace);
         loop.exec();
     },
     {"posted 1", "zero timer", "posted 2", "20 ms"}},

    {"TimersByDeadlineAndAPeriodicOneThatStopsItself",
     [](Trace &trace) {
         QEventLoop loop;
         QTimer tick;
         tick.setTimerType(Qt::PreciseTimer);
         tick.setInterval(3);
         int ticks = 0;
         QObject::connect(&tick, &QTimer::timeout, [&]() {
             trace.push_back("tick " + std::to_string(++ticks));
             if (ticks == 3) {
                 tick.stop();
                 // Had it not stopped, it would tick again before this.
                 singleShot(30, &loop, [&]() {
                     trace.push_back("end");
                     loop.quit();
                 });
             }
         });
         singleShot(60, &loop, [&]() {
             trace.push_back("60 ms");
             tick.start();
         });
         singleShot(20, &loop, [&]() { trace.push_back("20 ms"); });
         singleShot(40, &loop, [&]() { trace.push_back("40 ms"); });
         // A coarse timer fires too, within its 5 %.
         QTimer::singleShot(50, Qt::CoarseTimer, &loop, [&]() { trace.push_back("50 ms"); });
         guard(loop, trace);
         loop.exec();
     },
     {"20 ms", "40 ms", "50 ms", "60 ms", "tick 1", "tick 2", "tick 3", "end"}},

    {"APeriodicTimerThatFellBehindDoesNotCatchUp",
     [](Trace &trace) {
         // The first event holds the loop for ten intervals. The timer is
         // then due once, at once, and after that at its interval again:
         // the ticks it missed are not sent back to back.
         QEventLoop loop;
         QElapsedTimer clock;
         clock.start();
         QTimer tick;
         tick.setTimerType(Qt::PreciseTimer);
         constexpr int INTERVAL_MS = 20;
         tick.setInterval(INTERVAL_MS);
         std::vector<qint64> at;
         QObject::connect(&tick, &QTimer::timeout, [&]() {
             at.push_back(clock.elapsed());
             if (at.size() == 1) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10 * INTERVAL_MS));
                 trace.push_back("held the loop for 10 intervals");
                 return;
             }
             if (at.size() < 5)
                 return;
             tick.stop();
             // Ticks 3 to 5 each wait their interval after the one before:
             // never less than two intervals for the three of them, however
             // late each comes.
             const qint64 span = at[4] - at[1];
             trace.push_back(span >= 2 * INTERVAL_MS ? "ticks 2 to 5 at the interval"
                                                     : "ticks 2 to 5 back to back, within "
                                     + std::to_string(span) + " ms");
             loop.quit();
         });
         tick.start();
         guard(loop, trace);
         loop.exec();
     },
     {"held the loop for 10 intervals", "ticks 2 to 5 at the interval"}},

    {"NotifiersForDataRoomAndHangUp",
     [](Trace &trace) {
         QEventLoop loop;
         SocketPair pair;
         QSocketNotifier read(pair.near(), QSocketNotifier::Read);
         QSocketNotifier write(pair.near(), QSocketNotifier::Write);
         write.setEnabled(false);
         QObject::connect(&read, &QSocketNotifier::activated, [&]() {
             const std::string got = pair.receive();
             if (got.empty()) {
                 trace.push_back("end of stream");
                 read.setEnabled(false);
                 loop.quit();
                 return;
             }
             trace.push_back("read " + got);
             write.setEnabled(true);
         });
         QObject::connect(&write, &QSocketNotifier::activated, [&]() {
             trace.push_back("room to write");
             write.setEnabled(false);
             pair.closeFar();
         });
         pair.sendFromFar("x");
         guard(loop, trace);
         loop.exec();
     },
     {"read x", "room to write", "end of stream"}},

    {"TimersStartedByANotifierFireInItsTurnOrAtTheirTime",
     [](Trace &trace) {
         // While the system waits for a 400 ms timer, a notifier starts a
         // zero timer, which fires in that same turn, before the event it
         // posts, and a 10 ms timer, which does not wait for the 400 ms one.
         QEventLoop loop;
         QElapsedTimer clock;
         clock.start();
         SocketPair pair;
         QSocketNotifier read(pair.near(), QSocketNotifier::Read);
         QTimer zero;
         zero.setSingleShot(true);
         zero.setInterval(0);
         QObject::connect(&zero, &QTimer::timeout, [&]() { trace.push_back("zero timer"); });
         QObject::connect(&read, &QSocketNotifier::activated, [&]() {
             trace.push_back("read " + pair.receive());
             read.setEnabled(false);
             zero.start();
             QMetaObject::invokeMethod(
                 &loop, [&]() { trace.push_back("posted"); }, Qt::QueuedConnection);
             singleShot(10, &loop, [&]() {
                 trace.push_back(clock.elapsed() < 300 ? "10 ms, before the 400 ms one"
                                                       : "10 ms, late");
             });
         });
         singleShot(400, &loop, [&]() {
             trace.push_back("400 ms");
             loop.quit();
         });
         QTimer::singleShot(1, &loop, [&]() { pair.sendFromFar("r"); });
         guard(loop, trace);
         loop.exec();
     },
     {"read r", "zero timer", "posted", "10 ms, before the 400 ms one", "400 ms"}},

    {"ANotifierDeletedByAnotherOfTheSameTurnIsNotActivated",
     [](Trace &trace) { notifierTakenAwayInItsTurn(trace, TakenAway::Deleted); },
     {"read y", "end"}},

    {"ANotifierDisabledByAnotherOfTheSameTurnIsNotActivated",
     [](Trace &trace) { notifierTakenAwayInItsTurn(trace, TakenAway::Disabled); },
     {"read y", "end"}},

    {"AWakeUpFromAnotherThreadEndsTheWait",
     [](Trace &trace) {
         // Nothing is due: only the post from the other thread ends the wait.
         QEventLoop loop;
         std::thread poster([&]() {
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             QMetaObject::invokeMethod(
                 &loop,
                 [&]() {
                     trace.push_back("posted from another thread");
                     loop.quit();
                 },
                 Qt::QueuedConnection);
         });
         guard(loop, trace);
         loop.exec();
         poster.join();
     },
     {"posted from another thread"}},

    {"AStopFromAnotherThreadEndsTheLoop",
     [](Trace &trace) {
         QEventLoop loop;
         QThread *self = QThread::currentThread();
         std::thread stopper([self]() {
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             self->quit();
         });
         guard(loop, trace);
         loop.exec();
         stopper.join();
         trace.push_back("stopped");
     },
     {"stopped"}},

    {"ANestedLoopServesTheRestButNotTheTimerItRunsIn",
     [](Trace &trace) {
         // The periodic timer's first event runs a nested loop for 40 ms:
         // its own timer is due again meanwhile but is not sent into it;
         // the data that arrives and the other timers are served.
         QEventLoop loop;
         SocketPair pair;
         QSocketNotifier read(pair.near(), QSocketNotifier::Read);
         QObject::connect(&read, &QSocketNotifier::activated,
                          [&]() { trace.push_back("read " + pair.receive()); });
         QTimer periodic;
         periodic.setTimerType(Qt::PreciseTimer);
         periodic.setInterval(5);
         int fired = 0;
         QObject::connect(&periodic, &QTimer::timeout, [&]() {
             ++fired;
             if (fired == 1) {
                 trace.push_back("outer begins");
                 QEventLoop nested;
                 pair.sendFromFar("n");
                 singleShot(40, &nested, [&]() {
                     trace.push_back("nested ends");
                     nested.quit();
                 });
                 nested.exec();
                 trace.push_back("outer ends");
             } else {
                 trace.push_back("outer again");
                 periodic.stop();
                 loop.quit();
             }
         });
         periodic.start();
         guard(loop, trace);
         loop.exec();
     },
     {"outer begins", "read n", "nested ends", "outer ends", "outer again"}},

    {"ARegularFileIsAlwaysReady",
     [](Trace &trace) {
         QEventLoop loop;
         QTemporaryFile file;
         ASSERT_TRUE(file.open());
         QSocketNotifier read(file.handle(), QSocketNotifier::Read);
         int times = 0;
         QObject::connect(&read, &QSocketNotifier::activated, [&]() {
             if (++times == 3) {
                 trace.push_back("readable 3 times");
                 read.setEnabled(false);
                 loop.quit();
             }
         });
         guard(loop, trace);
         loop.exec();
     },
     {"readable 3 times"}},

    {"ATurnWithoutNotifiersServesTimersOnly",
     [](Trace &trace) {
         SocketPair pair;
         QSocketNotifier read(pair.near(), QSocketNotifier::Read);
         QObject::connect(&read, &QSocketNotifier::activated, [&]() {
             trace.push_back("read " + pair.receive());
             read.setEnabled(false);
         });
         pair.sendFromFar("w");
         bool fired = false;
         QTimer timer;
         QObject::connect(&timer, &QTimer::timeout, [&]() {
             trace.push_back("timer");
             fired = true;
         });
         timer.setSingleShot(true);
         timer.start(10);
         for (int turn = 0; !fired && turn < 1000; ++turn)
             QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers
                                             | QEventLoop::WaitForMoreEvents);
         QCoreApplication::processEvents();
     },
     {"timer", "read w"}},

    {"TimersAreToldAsStarted",
     [](Trace &trace) {
         QObject owner;
         const int id = owner.startTimer(1000, Qt::PreciseTimer);
         QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
         const QList<QAbstractEventDispatcher::TimerInfo> timers =
             dispatcher->registeredTimers(&owner);
         if (timers.size() == 1 && timers[0].timerId == id && timers[0].interval == 1000
             && timers[0].timerType == Qt::PreciseTimer)
             trace.push_back("one timer of 1000 ms");
         const int left = dispatcher->remainingTime(id);
         if (left > 500 && left <= 1000)
             trace.push_back("most of it left");
         owner.killTimer(id);
         trace.push_back("stopped: " + std::to_string(dispatcher->remainingTime(id)));
         trace.push_back("timers left: "
                         + std::to_string(dispatcher->registeredTimers(&owner).size()));
     },
     {"one timer of 1000 ms", "most of it left", "stopped: -1", "timers left: 0"}},
};

// A failure names the scenario rather than its bytes.
void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

enum class Twin { Epoll, Qt };

// Runs the scenario on a new thread with the given dispatcher.
Trace runOn(Twin twin, const Scenario &scenario)
{
    Trace trace;
    bool epoll = false;
    std::unique_ptr<QThread> thread(QThread::create([&]() {
        epoll = dynamic_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance()) != nullptr;
        scenario.run(trace);
    }));
    if (twin == Twin::Epoll) {
        auto *dispatcher = new EpollDispatcher;
        EXPECT_TRUE(dispatcher->isValid());
        thread->setEventDispatcher(dispatcher);
    }
    thread->start();
    EXPECT_TRUE(thread->wait(20000));
    EXPECT_EQ(epoll, twin == Twin::Epoll);
    return trace;
}

class EpollDispatcherTwins : public testing::TestWithParam<Scenario> {};

TEST_P(EpollDispatcherTwins, TellsWhatQtsOwnTells)
{
    const Scenario &scenario = GetParam();
    EXPECT_EQ(runOn(Twin::Qt, scenario), scenario.expected) << "Qt's own dispatcher";
    EXPECT_EQ(runOn(Twin::Epoll, scenario), scenario.expected) << "EpollDispatcher";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EpollDispatcherTwins, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace

int main(int argc, char **argv)
{
    // The twin is Qt's own poll-based dispatcher, not GLib's.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
