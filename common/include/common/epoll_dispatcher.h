// A program's event loop: a Qt event dispatcher on Linux's epoll, for the
// main thread. Qt's own (ppoll) hands the kernel every watched descriptor
// and a time-out on every turn; this one keeps the descriptors registered
// with the kernel once, and the timers in a timerfd that is set again only
// when the earliest deadline moves earlier. A turn that serves one request
// costs one epoll_wait whatever the number of connections, listeners and
// signal pipes, and arms no timer.
//
// It keeps the contract of Qt's dispatcher for what the program and Qt's
// classes use: socket notifiers (read, write, exception; POLLHUP and POLLERR
// wake every notifier of the descriptor, as poll does), timers of every type
// (each served as precise, which coarse timers allow), posted events, wakeUp
// from any thread, interrupt, nested loops and the ExcludeSocketNotifiers
// and X11ExcludeTimers flags. A descriptor that epoll cannot watch (a
// regular file) is reported always ready, as poll reports it. As with Qt's,
// a notifier is disabled or deleted before its descriptor is closed: epoll
// watches what the descriptor refers to, and a copy of it left open would
// go on waking the loop for a descriptor nobody watches.
// host/tests/epoll_dispatcher_test.cpp runs the same scenarios under this
// dispatcher and Qt's and compares what happened.
#ifndef MAS_COMMON_EPOLL_DISPATCHER_H
#define MAS_COMMON_EPOLL_DISPATCHER_H

#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QList>
#include <QtGlobal>

// Written against Qt 5.15's dispatcher contract (and its undocumented
// qGlobalPostedEventsCount) and tested beside its QEventDispatcherUNIX:
// another Qt may differ in what the twins' scenarios do not show. Before the
// range is widened, the twins run on the new Qt (see host/README.md).
#if QT_VERSION < QT_VERSION_CHECK(5, 15, 0) || QT_VERSION >= QT_VERSION_CHECK(5, 16, 0)
#error "EpollDispatcher is written and tested for Qt 5.15: run its twin tests on this Qt"
#endif

#include <cstddef>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

class EpollDispatcher : public QAbstractEventDispatcher {
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    // False when the system refused an epoll, eventfd or timerfd descriptor:
    // use Qt's dispatcher then.
    bool isValid() const { return valid_; }

    // Makes this dispatcher the main thread's, before the application object
    // exists. Qt's own (not GLib's, which wakes itself whenever a socket's
    // write notifier comes and goes) where the system refuses the
    // descriptors it needs, or the environment's MAS_QT_DISPATCHER asks for
    // it, to compare.
    static void installForMainThread();

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override {}

private:
    // The notifiers of one descriptor, by QSocketNotifier::Type.
    struct Watch {
        QSocketNotifier *notifiers[3] = {nullptr, nullptr, nullptr};
        bool alwaysReady = false;  // epoll refused it
    };
    struct Timer {
        int id;
        int interval;  // ms
        Qt::TimerType type;
        QObject *object;
        qint64 deadline;  // ns, CLOCK_MONOTONIC
        quint64 order;    // among equal deadlines, the earlier inserted first
        bool firing;      // its event is being sent: not sent again meanwhile
    };

    // Makes the two epoll descriptors and adds the wake-up and the timers.
    bool openEpolls();
    // Whether epoll is still this dispatcher's own epoll descriptor.
    bool isOwnEpoll(int epoll) const;
    // call failed with error on an epoll descriptor that is no longer the
    // dispatcher's: new ones, every descriptor watched with them.
    void renew(const char *call, int error);
    void watch(int fd, Watch &entry, bool added);
    void markPending(QSocketNotifier *const (&notifiers)[3], quint32 events);
    int activateSocketNotifiers();
    int activateTimers();
    Timer *findTimer(int timerId);
    void schedule(Timer &timer, qint64 deadline);
    // Sets the timerfd for the earliest deadline, if it would not fire
    // before it anyway; returns whether a timer is due already.
    bool armTimers();
    void consume(int fd);

    int epoll_ = -1;       // every descriptor watched, the wake-up and the timers
    int quietEpoll_ = -1;  // only the wake-up and the timers
    int wakeFd_ = -1;      // eventfd
    int timerFd_ = -1;
    bool valid_ = false;
    bool toldFailure_ = false;  // of epoll_wait, once
    QAtomicInt wakeUps_;        // 1 while a wake-up is written and not read
    QAtomicInt interrupted_;

    std::unordered_map<int, Watch> watches_;
    std::vector<int> alwaysReady_;  // descriptors epoll refused
    // Activated next, in order, from pendingHead_ on; a notifier taken
    // away meanwhile is left as a null.
    std::vector<QSocketNotifier *> pending_;
    std::size_t pendingHead_ = 0;
    std::vector<Timer> timers_;
    quint64 nextOrder_ = 0;
    qint64 armedFor_ = 0;         // the timerfd's deadline while it has not fired, else 0
    bool timersStarted_ = false;  // since the timers were last looked at
};

#endif  // MAS_COMMON_EPOLL_DISPATCHER_H
