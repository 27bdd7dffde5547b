/*
 * Wraps a connected socket in two notifiers and moves bytes without a read buffer of its own.
 * Readiness to read runs the handler, which pulls data with readSome; an end seen there is just
 * noted, and readable reports it once the handler has returned. Sending tries the system first and
 * queues the rest, which writable drains. Every loss goes through lost, and a descriptor of -1
 * marks the closed state that the other methods test.
 */
#include "tcp_stream.h"

#include <QEvent>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

// Read as Qt reads a socket's peer: an IPv6 scope is named by its interface.
bool TcpStream::peerOf(int descriptor, QHostAddress *address, quint16 *port)
{
    // sockaddr_storage has room for either family. The outputs stay as they were when the call
    // fails or the family is neither IPv6 nor IPv4.
    sockaddr_storage peer;
    socklen_t size = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return false;
    if (peer.ss_family == AF_INET6) {
        const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        Q_IPV6ADDR bytes;
        std::memcpy(&bytes, &in6->sin6_addr, sizeof bytes);
        address->setAddress(bytes);
        if (in6->sin6_scope_id != 0)
            address->setScopeId(
                QNetworkInterface::interfaceNameFromIndex(static_cast<int>(in6->sin6_scope_id)));
        *port = ntohs(in6->sin6_port);
        return true;
    }
    if (peer.ss_family == AF_INET) {
        const sockaddr_in *in4 = reinterpret_cast<const sockaddr_in *>(&peer);
        // QHostAddress takes an IPv4 address as a number in host byte order, hence ntohl; the IPv6
        // bytes above are copied in network order.
        address->setAddress(ntohl(in4->sin_addr.s_addr));
        *port = ntohs(in4->sin_port);
        return true;
    }
    return false;
}

TcpStream::Notifier::Notifier(int descriptor, Type type, TcpStream *stream,
                              void (TcpStream::*handler)())
    : QSocketNotifier(descriptor, type), stream_(stream), handler_(handler)
{
}

bool TcpStream::Notifier::event(QEvent *event)
{
    if (event->type() != QEvent::SockAct)
        return QSocketNotifier::event(event);
    (stream_->*handler_)();
    return true;
}

TcpStream::TcpStream(int descriptor, QObject *parent)
    : QObject(parent), descriptor_(descriptor),
      readNotifier_(descriptor, QSocketNotifier::Read, this, &TcpStream::readable),
      writeNotifier_(descriptor, QSocketNotifier::Write, this, &TcpStream::writable)
{
    // Without O_NONBLOCK, the recv in readSome could stop the whole event loop on an empty socket.
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A socket with room in its buffer is writable nearly all the time, so an armed notifier with
    // nothing to send would keep the loop spinning.
    writeNotifier_.setEnabled(false);
}

TcpStream::~TcpStream() { abort(); }

bool TcpStream::peer(QHostAddress *address, quint16 *port) const
{
    return descriptor_ >= 0 && peerOf(descriptor_, address, port);
}

void TcpStream::abort()
{
    if (descriptor_ < 0)
        return;
    // The notifiers go off before the close, because the system may give the same descriptor
    // number to the next connection.
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    ::close(descriptor_);
    descriptor_ = -1;
    unsent_.clear();
    unsentFrom_ = 0;
}

void TcpStream::setReadHandler(std::function<void()> handler)
{
    // An empty handler switches reading off, and unread data then stays in the system's buffer.
    readHandler_ = std::move(handler);
    if (descriptor_ >= 0)
        readNotifier_.setEnabled(static_cast<bool>(readHandler_));
}

void TcpStream::lost()
{
    // abort sets the descriptor to -1, so a second call ends here and disconnected() is not
    // emitted twice.
    if (descriptor_ < 0)
        return;
    abort();
    emit disconnected();
}

void TcpStream::readable()
{
    if (!readHandler_) {
        readNotifier_.setEnabled(false);  // nobody reads: not woken for it
        return;
    }
    readHandler_();
    // Nothing was left to read: the client has closed its side, or the
    // connection failed.
    if (ended_)
        lost();
}

qint64 TcpStream::readSome(char *data, qint64 maxSize)
{
    if (descriptor_ < 0 || maxSize <= 0)
        return 0;
    for (;;) {
        // recv rather than read: a socket's own call, without the file layer.
        const ssize_t n = ::recv(descriptor_, data, static_cast<size_t>(maxSize), 0);
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the client has closed its side; EAGAIN means that there is no data yet.
        // Other errors count as the end too.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            ended_ = true;
        return 0;
    }
}

qint64 TcpStream::sendNow(const char *data, qint64 size)
{
    qint64 sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(descriptor_, data + sent, static_cast<size_t>(size - sent),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // As a socket whose write fails: the connection is gone.
            errorText_ = QString::fromLocal8Bit(std::strerror(errno));
            // lost clears unsent_, to which data may point when flushUnsent is the caller, so
            // nothing may be read from data afterwards.
            lost();
            return -1;
        }
        break;
    }
    return sent;
}

qint64 TcpStream::send(const char *data, qint64 size)
{
    if (descriptor_ < 0) {
        if (errorText_.isEmpty())
            errorText_ = QStringLiteral("the connection is closed");
        return -1;
    }
    // Straight to the system while nothing waits before these bytes.
    const qint64 written = unsentBytes() == 0 ? sendNow(data, size) : 0;
    if (written < 0)
        return -1;
    // If the system takes 4 of 10 bytes, 6 are queued and 10 is returned: the caller must not send
    // the rest again. With older bytes waiting, written is 0 and all 10 go behind them.
    if (written < size) {
        if (unsentFrom_ > 0 && unsentFrom_ == unsent_.size()) {
            unsent_.resize(0);
            unsentFrom_ = 0;
        }
        unsent_.append(data + written, static_cast<int>(size - written));
        writeNotifier_.setEnabled(true);
    }
    return size;
}

void TcpStream::flushUnsent()
{
    if (descriptor_ >= 0 && unsentBytes() > 0) {
        const qint64 n = sendNow(unsent_.constData() + unsentFrom_, unsentBytes());
        if (n > 0)
            unsentFrom_ += static_cast<int>(n);
    }
    // The descriptor is tested again because sendNow may have closed the connection.
    if (descriptor_ >= 0 && unsentBytes() == 0) {
        unsent_.resize(0);
        unsentFrom_ = 0;
        writeNotifier_.setEnabled(false);
    }
}

void TcpStream::writable() { flushUnsent(); }

bool TcpStream::peerHasClosed() const
{
    if (descriptor_ < 0)
        return true;
    char byte = 0;
    // MSG_PEEK leaves the byte for the next read. An open but quiet connection gives -1, and so
    // false.
    return ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}
