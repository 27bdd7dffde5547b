/*
 * Moves bytes between one master's socket and its owner with plain system calls, driven by two
 * socket notifiers. The read notifier announces incoming data, which the owner fetches with
 * readSome. Replies go through send, which writes directly and leaves any remainder in unsent_ for
 * writable to finish. A send error ends in fail, which sets failed_ and silences both directions,
 * while the descriptor stays open until the destructor.
 */
#include "master_stream.h"

#include <QEvent>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

MasterStream::Notifier::Notifier(int descriptor, Type type, std::function<void()> handler)
    : QSocketNotifier(descriptor, type), handler_(std::move(handler))
{
}

// The handler may destroy the stream, so nothing of the stream is touched after it; the notifier
// itself lives on until its deleteLater is carried out.
bool MasterStream::Notifier::event(QEvent *event)
{
    if (event->type() != QEvent::SockAct)
        return QSocketNotifier::event(event);
    handler_();
    return true;
}

MasterStream::MasterStream(int descriptor, std::function<void()> readable,
                           std::function<void()> failed)
    : descriptor_(descriptor), failed_callback_(std::move(failed)),
      readNotifier_(new Notifier(descriptor, QSocketNotifier::Read, std::move(readable))),
      writeNotifier_(new Notifier(descriptor, QSocketNotifier::Write, [this]() { writable(); }))
{
    // readSome and send rely on this: on a blocking socket they could stall the whole event loop
    // instead of meeting EAGAIN.
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A socket with room counts as writable all the time, so the notifier left on would fire at
    // every turn of the loop.
    writeNotifier_->setEnabled(false);
}

MasterStream::~MasterStream()
{
    // Disabled before the descriptor is closed, as the event loop needs.
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    readNotifier_->deleteLater();
    writeNotifier_->deleteLater();
    ::close(descriptor_);
}

bool MasterStream::peer(QHostAddress *address, quint16 *port) const
{
    sockaddr_storage peer;
    socklen_t size = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    if (::getpeername(descriptor_, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return false;
    address->setAddress(reinterpret_cast<const sockaddr *>(&peer));
    *port = static_cast<quint16>(
        address->isNull() ? 0
                          : ntohs(peer.ss_family == AF_INET6
                                      ? reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port
                                      : reinterpret_cast<const sockaddr_in *>(&peer)->sin_port));
    return !address->isNull();
}

// maxSize must be above 0: read returns 0 for an empty request too, which would pass for the end
// of the stream. A failure here does not set failed_, so the owner has to act on the -1.
qint64 MasterStream::readSome(char *data, qint64 maxSize)
{
    if (failed_)
        return -1;
    ssize_t count;
    do {
        count = ::read(descriptor_, data, static_cast<size_t>(maxSize));
    } while (count < 0 && errno == EINTR);
    if (count > 0)
        return count;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;  // 0: the master closed its side
}

void MasterStream::setReading(bool reading)
{
    if (!failed_ && readNotifier_->isEnabled() != reading)
        readNotifier_->setEnabled(reading);
}

void MasterStream::send(const char *data, qint64 size)
{
    if (failed_)
        return;
    qint64 sent = 0;
    // Data goes straight out only when nothing is waiting, else it would overtake earlier replies.
    // If the system takes 200 of 300 bytes, 100 wait; a next reply of 50 is appended whole, making
    // 150.
    if (unsent_.isEmpty()) {
        while (sent < size) {
            const ssize_t count =
                ::send(descriptor_, data + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
            if (count > 0) {
                sent += count;
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            fail();
            return;
        }
    }
    if (sent < size) {
        unsent_.append(data + sent, static_cast<int>(size - sent));
        writeNotifier_->setEnabled(true);
    }
}

void MasterStream::writable()
{
    while (!unsent_.isEmpty()) {
        const ssize_t count = ::send(descriptor_, unsent_.constData(),
                                     static_cast<size_t>(unsent_.size()), MSG_NOSIGNAL);
        if (count > 0) {
            unsent_.remove(0, static_cast<int>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        fail();
        return;
    }
    writeNotifier_->setEnabled(false);
}

// The callback is tied to readNotifier_, so it is dropped if that object is deleted before the
// call is made.
void MasterStream::fail()
{
    failed_ = true;
    unsent_.clear();
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    // Told from the event loop: the caller of send may hold the connection.
    QTimer::singleShot(0, readNotifier_, failed_callback_);
}
