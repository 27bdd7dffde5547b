/*
 * Turns process signals into Qt signals emitted from the event loop. The handler only writes the
 * signal's number as one byte into a socket pair; a notifier on the other end wakes the loop,
 * which reads the byte and emits the matching request. The pair is a file-level static, because a
 * signal handler gets no object pointer.
 */
#include "signal_watcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back after the write.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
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
    for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

bool SignalWatcher::install(QString *error)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        *error = QString::fromLatin1("cannot create the signal socket: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    // The non-blocking write end and the notifier are ready before any handler is installed: a
    // full socket then loses a byte instead of hanging the interrupted thread.
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, SIGNAL(activated(int)), this, SLOT(readSignal()));

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0) {
            *error = QString::fromLatin1("cannot install the signal handlers: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

void SignalWatcher::readSignal()
{
    unsigned char byte = 0;
    // Takes one byte per activation; the notifier fires again while more are waiting.
    if (::read(signalPipe[1], &byte, 1) != 1)
        return;
    switch (byte) {
    case SIGUSR1:
        emit countersRequested();
        break;
    case SIGHUP:
        emit saveRequested();
        break;
    case SIGINT:
        emit stopRequested(QString::fromLatin1("SIGINT"));
        break;
    case SIGTERM:
        emit stopRequested(QString::fromLatin1("SIGTERM"));
        break;
    default:
        break;
    }
}
