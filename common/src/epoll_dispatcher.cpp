#include "common/epoll_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

// Qt Core's count of the events posted to this thread and not yet sent,
// what its own dispatchers answer hasPendingEvents() with.
uint qGlobalPostedEventsCount();

namespace {

constexpr qint64 NS_PER_MS = 1000 * 1000;
constexpr int MAX_EVENTS = 64;  // per epoll_wait; the rest come at the next turn
constexpr int RENEW_RETRY_MS = 10;

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 * NS_PER_MS + now.tv_nsec;
}

// What wakes a notifier of each QSocketNotifier::Type: a hang-up or an error
// wakes them all, as poll reports it to every one.
constexpr quint32 WAKES[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                              EPOLLPRI | EPOLLHUP | EPOLLERR};
constexpr quint32 WATCHED[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
const char *const TYPE_NAMES[3] = {"Read", "Write", "Exception"};

bool addWakeSources(int epoll, int wakeFd, int timerFd)
{
    for (int fd : {wakeFd, timerFd}) {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
    }
    return true;
}

}  // namespace

EpollDispatcher::EpollDispatcher(QObject *parent) : QAbstractEventDispatcher(parent)
{
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    valid_ = wakeFd_ >= 0 && timerFd_ >= 0 && openEpolls();
}

bool EpollDispatcher::openEpolls()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    quietEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    return epoll_ >= 0 && quietEpoll_ >= 0 && addWakeSources(epoll_, wakeFd_, timerFd_)
        && addWakeSources(quietEpoll_, wakeFd_, timerFd_);
}

bool EpollDispatcher::isOwnEpoll(int epoll) const
{
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_;
    return epoll_ctl(epoll, EPOLL_CTL_MOD, wakeFd_, &event) == 0;
}

// Only an epoll descriptor that is no longer the dispatcher's makes
// epoll_wait fail (other than for a signal), or epoll_ctl for a descriptor
// it could watch before: one was closed, and perhaps its number given
// again, behind the dispatcher's back. Its numbers are left alone (they may
// be another's now) and every descriptor is watched afresh with new ones;
// told once, as Qt's dispatcher tells its own failures.
void EpollDispatcher::renew(const char *call, int error)
{
    const bool renewed = openEpolls();
    if (renewed) {
        for (auto &entry : watches_) {
            if (!entry.second.alwaysReady)
                watch(entry.first, entry.second, true);
        }
    }
    if (!toldFailure_) {
        toldFailure_ = true;
        qWarning("EpollDispatcher: %s failed (%s): its epoll descriptor is no longer its own; %s",
                 call, std::strerror(error),
                 renewed ? "watching every descriptor afresh"
                         : "no new one either, trying again at every turn");
    }
    // Not a loop that spins while the system refuses.
    if (!renewed)
        ::poll(nullptr, 0, RENEW_RETRY_MS);
}

EpollDispatcher::~EpollDispatcher()
{
    for (int fd : {epoll_, quietEpoll_, wakeFd_, timerFd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted_.storeRelaxed(0);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // Whatever is posted from now on writes a wake-up, which ends the wait.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.loadRelaxed();
    if (canWait)
        emit aboutToBlock();
    if (interrupted_.loadRelaxed())
        return false;

    int timeout = canWait ? -1 : 0;
    bool timersDue = false;
    if (includeTimers && !timers_.empty()) {
        timersDue = armTimers();
        if (timersDue)
            timeout = 0;
    }
    if (includeNotifiers && !alwaysReady_.empty())
        timeout = 0;

    epoll_event events[MAX_EVENTS];
    int ready = epoll_wait(includeNotifiers ? epoll_ : quietEpoll_, events, MAX_EVENTS, timeout);
    if (ready < 0) {
        // A signal: its handler's pipe is read at the next turn.
        if (errno != EINTR)
            renew("epoll_wait", errno);
        ready = 0;
    }
    int served = 0;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd_) {
            consume(wakeFd_);
            if (wakeUps_.testAndSetRelease(1, 0))
                ++served;
        } else if (fd == timerFd_) {
            consume(timerFd_);
            armedFor_ = 0;
            timersDue = true;
        } else {
            const auto watched = watches_.find(fd);
            if (watched != watches_.end())
                markPending(watched->second.notifiers, events[i].events);
        }
    }
    if (includeNotifiers) {
        for (int fd : alwaysReady_)
            markPending(watches_[fd].notifiers, EPOLLIN | EPOLLOUT);
        served += activateSocketNotifiers();
    }
    // Timers are looked at when one is due or was started meanwhile: the
    // timerfd tells of the others.
    if (includeTimers && (timersDue || timersStarted_)) {
        timersStarted_ = false;
        served += activateTimers();
    }
    return served > 0;
}

bool EpollDispatcher::hasPendingEvents() { return qGlobalPostedEventsCount() > 0; }

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = notifier->socket();
    const int type = notifier->type();
    const auto entry = watches_.emplace(fd, Watch());
    QSocketNotifier *&slot = entry.first->second.notifiers[type];
    if (slot != nullptr && slot != notifier)
        qWarning("QSocketNotifier: Multiple socket notifiers for same socket %d and type %s", fd,
                 TYPE_NAMES[type]);
    slot = notifier;
    watch(fd, entry.first->second, entry.second);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = notifier->socket();
    const auto entry = watches_.find(fd);
    if (entry == watches_.end() || entry->second.notifiers[notifier->type()] != notifier)
        return;
    entry->second.notifiers[notifier->type()] = nullptr;
    std::replace(pending_.begin() + pendingHead_, pending_.end(), notifier,
                 static_cast<QSocketNotifier *>(nullptr));
    watch(fd, entry->second, false);
}

// Tells the kernel what the descriptor's notifiers wait for now; forgets a
// descriptor none waits on any more.
void EpollDispatcher::watch(int fd, Watch &entry, bool added)
{
    quint32 mask = 0;
    for (int type = 0; type < 3; ++type) {
        if (entry.notifiers[type] != nullptr)
            mask |= WATCHED[type];
    }
    if (mask == 0) {
        if (entry.alwaysReady)
            alwaysReady_.erase(std::find(alwaysReady_.begin(), alwaysReady_.end(), fd));
        else
            epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // already gone if it was closed
        watches_.erase(fd);
        return;
    }
    if (entry.alwaysReady)
        return;
    epoll_event event = {};
    event.events = mask;
    event.data.fd = fd;
    int op = added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int result = epoll_ctl(epoll_, op, fd, &event);
    // The descriptor was closed and its number given again (the kernel
    // forgot it), or it is still registered through a copy of it.
    if (result != 0 && (errno == ENOENT || errno == EEXIST)) {
        op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        result = epoll_ctl(epoll_, op, fd, &event);
    }
    if (result == 0)
        return;
    if (errno == EPERM) {
        entry.alwaysReady = true;
        alwaysReady_.push_back(fd);
        return;
    }
    const int error = errno;
    if (!isOwnEpoll(epoll_) || !isOwnEpoll(quietEpoll_)) {
        renew("epoll_ctl", error);  // which watches this one too
        return;
    }
    qWarning("QSocketNotifier: Invalid socket %d, not watched", fd);
}

void EpollDispatcher::markPending(QSocketNotifier *const (&notifiers)[3], quint32 events)
{
    for (int type = 0; type < 3; ++type) {
        QSocketNotifier *notifier = notifiers[type];
        if (notifier != nullptr && (events & WAKES[type]) != 0
            && std::find(pending_.begin() + pendingHead_, pending_.end(), notifier)
                == pending_.end())
            pending_.push_back(notifier);
    }
}

// Shared with the loops a notifier's slot may nest: each takes the next one.
int EpollDispatcher::activateSocketNotifiers()
{
    int activated = 0;
    QEvent event(QEvent::SockAct);
    while (pendingHead_ < pending_.size()) {
        QSocketNotifier *notifier = pending_[pendingHead_++];
        if (pendingHead_ == pending_.size()) {
            pending_.clear();
            pendingHead_ = 0;
        }
        if (notifier == nullptr)
            continue;
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    return activated;
}

void EpollDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType,
                                    QObject *object)
{
    timers_.push_back(Timer{timerId, interval, timerType, object, 0, 0, false});
    schedule(timers_.back(), monotonicNs() + interval * NS_PER_MS);
    timersStarted_ = true;
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto timer = std::find_if(timers_.begin(), timers_.end(),
                                    [timerId](const Timer &t) { return t.id == timerId; });
    if (timer == timers_.end())
        return false;
    timers_.erase(timer);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    if (timers_.empty())
        return false;
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [object](const Timer &t) { return t.object == object; }),
                  timers_.end());
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> found;
    for (const Timer &timer : timers_) {
        if (timer.object == object)
            found.append(TimerInfo(timer.id, timer.interval, timer.type));
    }
    return found;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const Timer *timer = findTimer(timerId);
    if (timer == nullptr)
        return -1;
    // Rounded up, as Qt's: a timer just started for 1000 ms has 1000 left.
    const qint64 left = timer->deadline - monotonicNs();
    return left > 0 ? static_cast<int>((left + NS_PER_MS - 1) / NS_PER_MS) : 0;
}

EpollDispatcher::Timer *EpollDispatcher::findTimer(int timerId)
{
    for (Timer &timer : timers_) {
        if (timer.id == timerId)
            return &timer;
    }
    return nullptr;
}

void EpollDispatcher::schedule(Timer &timer, qint64 deadline)
{
    timer.deadline = deadline;
    timer.order = nextOrder_++;
}

bool EpollDispatcher::armTimers()
{
    // A timer whose event is being sent (a nested loop) is not waited for.
    qint64 earliest = LLONG_MAX;
    for (const Timer &timer : timers_) {
        if (!timer.firing)
            earliest = std::min(earliest, timer.deadline);
    }
    if (earliest == LLONG_MAX)
        return false;
    // The timerfd fires before the earliest deadline, or has already: the
    // clock need not be read on every turn.
    if (armedFor_ != 0 && armedFor_ <= earliest)
        return false;
    if (earliest <= monotonicNs())
        return true;
    {
        itimerspec when = {};
        when.it_value.tv_sec = static_cast<time_t>(earliest / (1000 * NS_PER_MS));
        when.it_value.tv_nsec = static_cast<long>(earliest % (1000 * NS_PER_MS));
        timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
        armedFor_ = earliest;
    }
    return false;
}

// Every timer that is due is sent its event once, the earliest deadline
// first; a periodic timer's next deadline follows its last one, or now when
// it fell behind. Zero timers do not count as events served, as in Qt.
int EpollDispatcher::activateTimers()
{
    if (timers_.empty())
        return 0;
    const qint64 now = monotonicNs();
    struct Due {
        qint64 deadline;
        quint64 order;
        int id;
    };
    std::vector<Due> due;
    for (const Timer &timer : timers_) {
        if (timer.deadline <= now && !timer.firing)
            due.push_back(Due{timer.deadline, timer.order, timer.id});
    }
    if (due.empty())
        return 0;
    std::sort(due.begin(), due.end(), [](const Due &a, const Due &b) {
        return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
    });
    int activated = 0;
    for (const Due &one : due) {
        Timer *timer = findTimer(one.id);
        // Stopped, or sent by a loop nested in an earlier timer's event.
        if (timer == nullptr || timer->deadline > now)
            continue;
        const qint64 interval = timer->interval * NS_PER_MS;
        qint64 next = timer->deadline + interval;
        if (next < now)
            next = now + interval;
        schedule(*timer, next);
        if (timer->interval > 0)
            ++activated;
        timer->firing = true;
        QTimerEvent event(one.id);
        QCoreApplication::sendEvent(timer->object, &event);
        timer = findTimer(one.id);
        if (timer != nullptr)
            timer->firing = false;
    }
    return activated;
}

void EpollDispatcher::wakeUp()
{
    if (!wakeUps_.testAndSetAcquire(0, 1))
        return;
    const quint64 one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void EpollDispatcher::interrupt()
{
    interrupted_.storeRelaxed(1);
    wakeUp();
}

void EpollDispatcher::consume(int fd)
{
    quint64 count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {}
}

void EpollDispatcher::installForMainThread()
{
    auto *dispatcher = new EpollDispatcher;
    if (dispatcher->isValid() && qEnvironmentVariableIsEmpty("MAS_QT_DISPATCHER")) {
        QCoreApplication::setEventDispatcher(dispatcher);
        return;
    }
    delete dispatcher;
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}
