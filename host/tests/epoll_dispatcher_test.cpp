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
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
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

// Records the timer events of an object's own timers (QObject::startTimer).
class TimerOwner : public QObject {
public:
    std::function<void(int id)> onTimer;

protected:
    void timerEvent(QTimerEvent *event) override { onTimer(event->timerId()); }
};

struct Scenario {
    const char *name;
    std::function<void(Trace &)> run;
    Trace expected;
    // Posts from another thread that no wake-up orders: Qt's post queue
    // orders them under its own lock, which ThreadSanitizer does not see
    // (Qt is not instrumented), so it reports races inside Qt.
    bool beyondThreadSanitizer = false;
};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAS_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MAS_THREAD_SANITIZER 1
#endif
#ifdef MAS_THREAD_SANITIZER
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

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

    {"TheTimeLeftIsRoundedUp",
     [](Trace &trace) {
         // Asked within a millisecond of its start, a 1000 ms timer has
         // more than 999 ms left: rounded up, 1000. (A busy machine may
         // need a few tries to ask within the millisecond.)
         QObject owner;
         QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
         for (int attempt = 0; attempt < 1000; ++attempt) {
             QElapsedTimer clock;
             clock.start();
             const int id = owner.startTimer(1000, Qt::PreciseTimer);
             const int left = dispatcher->remainingTime(id);
             const bool withinAMillisecond = clock.nsecsElapsed() < 1000 * 1000;
             owner.killTimer(id);
             if (withinAMillisecond) {
                 trace.push_back("left: " + std::to_string(left));
                 return;
             }
         }
         trace.push_back("never asked within a millisecond");
     },
     {"left: 1000"}},

    {"ANotifierThatDeletesItselfIsNotActivatedAgain",
     [](Trace &trace) {
         QEventLoop loop;
         SocketPair pair;
         QSocketNotifier *read = new QSocketNotifier(pair.near(), QSocketNotifier::Read);
         QSocketNotifier write(pair.near(), QSocketNotifier::Write);
         write.setEnabled(false);
         QObject::connect(read, &QSocketNotifier::activated, [&, read]() {
             trace.push_back("read " + pair.receive());
             delete read;
             // More data, and another notifier of the descriptor woken: the
             // deleted one must not be.
             pair.sendFromFar("more");
             write.setEnabled(true);
         });
         QObject::connect(&write, &QSocketNotifier::activated, [&]() {
             trace.push_back("room to write");
             write.setEnabled(false);
             singleShot(20, &loop, [&]() {
                 trace.push_back("end");
                 loop.quit();
             });
         });
         pair.sendFromFar("d");
         guard(loop, trace);
         loop.exec();
     },
     {"read d", "room to write", "end"}},

    {"ADescriptorClosedAndItsNumberGivenAgainIsWatchedAfresh",
     [](Trace &trace) {
         QEventLoop loop;
         std::unique_ptr<SocketPair> first(new SocketPair);
         const int number = first->near();
         std::unique_ptr<QSocketNotifier> old(
             new QSocketNotifier(first->near(), QSocketNotifier::Read));
         QObject::connect(old.get(), &QSocketNotifier::activated,
                          [&]() { trace.push_back("the old notifier"); });
         std::unique_ptr<SocketPair> second;
         std::unique_ptr<QSocketNotifier> renewed;
         singleShot(5, &loop, [&]() {
             // Taken away before its descriptor is closed, as Qt asks.
             old.reset();
             first.reset();
             second.reset(new SocketPair);
             trace.push_back(second->near() == number ? "the number is given again"
                                                      : "another number");
             renewed.reset(new QSocketNotifier(second->near(), QSocketNotifier::Read));
             QObject::connect(renewed.get(), &QSocketNotifier::activated, [&]() {
                 trace.push_back("read " + second->receive());
                 renewed->setEnabled(false);
                 loop.quit();
             });
             second->sendFromFar("n");
         });
         guard(loop, trace);
         loop.exec();
     },
     {"the number is given again", "read n"}},

    {"MoreReadyDescriptorsThanOneWaitReturnsAreAllServed",
     [](Trace &trace) {
         // Far more than the 64 events one epoll_wait takes.
         constexpr int COUNT = 200;
         QEventLoop loop;
         std::vector<std::unique_ptr<SocketPair>> pairs;
         std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
         int served = 0;
         std::vector<int> reads(COUNT, 0);
         for (int i = 0; i < COUNT; ++i) {
             pairs.emplace_back(new SocketPair);
             notifiers.emplace_back(
                 new QSocketNotifier(pairs.back()->near(), QSocketNotifier::Read));
             QSocketNotifier *notifier = notifiers.back().get();
             SocketPair *pair = pairs.back().get();
             QObject::connect(notifier, &QSocketNotifier::activated, [&, i, notifier, pair]() {
                 pair->receive();
                 notifier->setEnabled(false);
                 ++reads[static_cast<size_t>(i)];
                 if (++served == COUNT) {
                     singleShot(10, &loop, [&]() { loop.quit(); });
                 }
             });
             pairs.back()->sendFromFar("m");
         }
         guard(loop, trace);
         loop.exec();
         trace.push_back(std::to_string(served) + " served");
         trace.push_back(std::count(reads.begin(), reads.end(), 1) == COUNT ? "each once"
                                                                            : "not each once");
     },
     {"200 served", "each once"}},

    {"AHangUpWakesAnExceptionNotifier",
     [](Trace &trace) {
         QEventLoop loop;
         SocketPair pair;
         QSocketNotifier exception(pair.near(), QSocketNotifier::Exception);
         QObject::connect(&exception, &QSocketNotifier::activated, [&]() {
             trace.push_back("exception notifier");
             exception.setEnabled(false);
             loop.quit();
         });
         singleShot(5, &loop, [&]() { pair.closeFar(); });
         guard(loop, trace);
         loop.exec();
     },
     {"exception notifier"}},

    {"ATimerIdGivenAgainInItsOwnEventIsTheNewTimer",
     [](Trace &trace) {
         // The first timer stops itself in its event and starts another,
         // which gets the freed id: the new one fires, at its own time,
         // and the old one never again.
         QEventLoop loop;
         TimerOwner owner;
         int first = -1;
         int second = -1;
         int firstFired = 0;
         owner.onTimer = [&](int id) {
             if (id == first && second < 0) {
                 ++firstFired;
                 owner.killTimer(first);
                 second = owner.startTimer(20, Qt::PreciseTimer);
                 trace.push_back(second == first ? "the id is given again" : "another id");
             } else if (id == second) {
                 trace.push_back("the new timer");
                 owner.killTimer(second);
                 singleShot(30, &loop, [&]() { loop.quit(); });
             } else {
                 trace.push_back("an unknown timer");
             }
         };
         first = owner.startTimer(2, Qt::PreciseTimer);
         guard(loop, trace);
         loop.exec();
         trace.push_back("first fired " + std::to_string(firstFired));
     },
     {"the id is given again", "the new timer", "first fired 1"}},

    {"AnInterruptFromAnotherThreadEndsAWait",
     [](Trace &trace) {
         // Nothing is due for five seconds: only the interrupt ends the
         // wait. It is sent until the wait has ended, as one sent before
         // the wait began is forgotten when it begins.
         QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
         QObject context;
         bool guardFired = false;
         QTimer::singleShot(5000, &context, [&]() { guardFired = true; });
         std::atomic<bool> done(false);
         std::thread interrupter([&]() {
             while (!done.load()) {
                 dispatcher->interrupt();
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
         });
         dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
         done.store(true);
         interrupter.join();
         trace.push_back(guardFired ? "ended by the five seconds" : "interrupted");
     },
     {"interrupted"}},

    {"FiveThousandPostsFromAnotherThreadAllArriveInOrder",
     [](Trace &trace) {
         constexpr int POSTS = 5000;
         QEventLoop loop;
         int arrived = 0;
         bool inOrder = true;
         std::thread poster([&]() {
             for (int i = 0; i < POSTS; ++i)
                 QMetaObject::invokeMethod(
                     &loop,
                     [&, i]() {
                         inOrder = inOrder && i == arrived;
                         if (++arrived == POSTS)
                             loop.quit();
                     },
                     Qt::QueuedConnection);
         });
         guard(loop, trace);
         loop.exec();
         poster.join();
         trace.push_back(std::to_string(arrived) + " arrived");
         trace.push_back(inOrder ? "in order" : "out of order");
     },
     {"5000 arrived", "in order"},
     true},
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
    if (UNDER_THREAD_SANITIZER && scenario.beyondThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not see the order of Qt's post queue";
    EXPECT_EQ(runOn(Twin::Qt, scenario), scenario.expected) << "Qt's own dispatcher";
    EXPECT_EQ(runOn(Twin::Epoll, scenario), scenario.expected) << "EpollDispatcher";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EpollDispatcherTwins, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario> &param) {
                             return std::string(param.param.name);
                         });

// The process's epoll descriptors.
std::vector<int> epollDescriptors()
{
    std::vector<int> found;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        if (target.endsWith(QLatin1String("[eventpoll]")))
            found.push_back(name.toInt());
    }
    return found;
}

QStringList warnings;

void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        warnings << text;
}

// An epoll descriptor closed behind the dispatcher's back (a double close
// elsewhere in the program) makes epoll_ctl and epoll_wait fail: the
// dispatcher says so once and goes on serving with new ones.
TEST(EpollDispatcher, ServesOnAfterItsEpollDescriptorsAreClosedBehindItsBack)
{
    for (const bool whileRunning : {false, true}) {
        SCOPED_TRACE(whileRunning ? "closed while its loop waits for data"
                                  : "closed before its first notifier");
        const std::vector<int> before = epollDescriptors();
        auto *dispatcher = new EpollDispatcher;
        ASSERT_TRUE(dispatcher->isValid());
        std::vector<int> own;
        for (int fd : epollDescriptors()) {
            if (std::find(before.begin(), before.end(), fd) == before.end())
                own.push_back(fd);
        }
        ASSERT_EQ(own.size(), 2u);
        const auto closeThem = [&]() {
            for (int fd : own)
                ::close(fd);
        };
        if (!whileRunning)
            closeThem();

        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
        Trace trace;
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            QEventLoop loop;
            SocketPair pair;
            QSocketNotifier read(pair.near(), QSocketNotifier::Read);
            QObject::connect(&read, &QSocketNotifier::activated, [&]() {
                trace.push_back("read " + pair.receive());
                read.setEnabled(false);
                singleShot(20, &loop, [&]() {
                    trace.push_back("20 ms");
                    loop.quit();
                });
            });
            singleShot(5, &loop, [&]() {
                if (whileRunning)
                    closeThem();
            });
            singleShot(10, &loop, [&]() { pair.sendFromFar("e"); });
            guard(loop, trace);
            loop.exec();
        }));
        thread->setEventDispatcher(dispatcher);
        thread->start();
        EXPECT_TRUE(thread->wait(20000));
        qInstallMessageHandler(previous);

        EXPECT_EQ(trace, Trace({"read e", "20 ms"}));
        ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("EpollDispatcher: epoll_")))
            << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("watching every descriptor afresh")))
            << warnings[0].toStdString();
    }
}

}  // namespace
