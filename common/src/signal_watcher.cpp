/*
 * Turns Unix signals into Qt signals emitted from the event loop. The handler just marks a bit in
 * pending and writes a byte to a socket pair. A QSocketNotifier on the other end then runs
 * readSignal, which takes the marked bits and emits, so nothing is emitted until the event loop
 * runs.
 */
#include "common/signal_watcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

constexpr int WATCHED[] = {SIGINT, SIGTERM, SIGUSR1, SIGHUP};

// One bit per signal in WATCHED; lock-free, so the handler may touch it.
std::atomic<unsigned> pending{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler needs it");

// SIGUSR1, at index 2, gives 1u << 2 = 4; a number not listed gives 0, which marks nothing.
unsigned bitOf(int number)
{
    for (unsigned i = 0; i < sizeof WATCHED / sizeof WATCHED[0]; ++i) {
        if (WATCHED[i] == number)
            return 1u << i;
    }
    return 0;
}

extern "C" void onSignal(int number)
{
    // write may change errno under the code that the signal interrupted.
    const int saved = errno;
    // Marked before the byte is written, so that the wake-up finds the bit.
    pending.fetch_or(bitOf(number));
    // A full socket pair already holds a wake-up: this byte is not needed.
    const unsigned char byte = 1;
    (void)!::write(signalPipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent) {}

SignalWatcher::~SignalWatcher()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int number : WATCHED)
        ::sigaction(number, &action, nullptr);
}

void SignalWatcher::ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

bool SignalWatcher::install(QString *error)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        *error = QStringLiteral("cannot create the signal socket: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Only after the socket pair exists, since onSignal writes to it.
    for (int number : WATCHED) {
        if (::sigaction(number, &action, nullptr) != 0) {
            *error = QStringLiteral("cannot install the signal handlers: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

void SignalWatcher::readSignal()
{
    // Every wake-up waiting is answered by what is pending now.
    unsigned char bytes[256];
    // Emptied before pending is taken: a signal in between costs at most a wake-up with no bits,
    // whereas the other order could swallow its byte and leave its bit unnoticed.
    while (::read(signalPipe[1], bytes, sizeof bytes) > 0) {}
    const unsigned marked = pending.exchange(0);
    // Repeats merge into one bit, and SIGTERM together with SIGINT gives a single stopRequested,
    // naming SIGTERM.
    if (marked & bitOf(SIGTERM))
        emit stopRequested(QStringLiteral("SIGTERM"));
    else if (marked & bitOf(SIGINT))
        emit stopRequested(QStringLiteral("SIGINT"));
    if (marked & bitOf(SIGHUP))
        emit saveRequested();
    if (marked & bitOf(SIGUSR1))
        emit countersRequested();
}
