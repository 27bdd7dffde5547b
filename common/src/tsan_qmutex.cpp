// Qt Core is not built with ThreadSanitizer, so it sees none of the ordering
// that QMutex gives, and every access that the mutex guards looks like a race.
// A thread-sanitized build links this file into its programs (the tests and
// the host program, never the library): it puts itself in front of
// QMutex's out-of-line lock operations, which the driver and the tests call,
// forwards each to Qt's own and tells ThreadSanitizer what it did. Then the
// sanitizer checks how the mutex is used (every access to LB and LW under it),
// not Qt's inside.
#include <QMutex>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

template <typename Function>
Function qtOwn(const char *symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

using LockFn = void (*)(QMutex *);
using TryLockFn = bool (*)(QMutex *, int);

}  // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const LockFn qtLock = qtOwn<LockFn>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    qtLock(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const TryLockFn qtTryLock = qtOwn<TryLockFn>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = qtTryLock(this, timeout);
    __tsan_mutex_post_lock(
        this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
        0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const LockFn qtUnlock = qtOwn<LockFn>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    qtUnlock(this);
    __tsan_mutex_post_unlock(this, 0);
}
