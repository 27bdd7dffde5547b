// One accepted TCP connection, served straight from its socket descriptor:
// a read goes from the system into the caller's buffer (nothing is held in
// between, so what a client sends and has not been served waits in the
// system's socket buffer, and TCP slows the client down), and a write is
// handed to the system at once. What the system does not take (its buffer
// is full) is kept, in order, and written when the socket has room; the
// write notifier is armed only then.
//
// The read handler is called whenever the socket has data (again at every
// turn of the event loop while some is left unread); disconnected() is
// emitted once, when the client has closed its side or the connection
// failed, a send included. The descriptor is closed then, or by abort(), or
// when the stream is destroyed.
#ifndef MAS_HOST_TCP_STREAM_H
#define MAS_HOST_TCP_STREAM_H

#include "link_device.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <utility>

class TcpStream : public QObject, public LinkDevice {
    Q_OBJECT

public:
    // Takes over `descriptor`, an accepted connection, and makes it
    // non-blocking.
    explicit TcpStream(int descriptor, QObject *parent = nullptr);
    ~TcpStream() override;

    // The client's address and port, as the system tells them; false when
    // it does not (the connection is gone).
    bool peer(QHostAddress *address, quint16 *port) const;
    // The same for any connection's descriptor.
    static bool peerOf(int descriptor, QHostAddress *address, quint16 *port);
    int descriptor() const { return descriptor_; }
    bool isConnected() const { return descriptor_ >= 0; }

    // Whether the client has closed its side, and nothing it sent is left
    // unread: true also when the connection is gone.
    bool peerHasClosed() const;

    void setReadHandler(std::function<void()> handler) override;
    qint64 readSome(char *data, qint64 maxSize) override;
    // Nothing is held: the socket's notifier comes back while it has more.
    bool holdsUnread() const override { return false; }
    qint64 send(const char *data, qint64 size) override;
    qint64 unsentBytes() const override { return unsent_.size() - unsentFrom_; }
    QString errorText() const override { return errorText_; }

    // Reads and serves what the socket holds now, as when it is next
    // readable.
    void readNow() { readable(); }
    // Writes what is kept as far as the system takes it, without waiting.
    void flushUnsent();
    // Closes the connection at once; what is kept unsent is discarded. Emits
    // nothing.
    void abort();

signals:
    void disconnected();

private:
    // A socket notifier that calls its stream's function for the system's
    // news at once, rather than through its two activated() signals.
    class Notifier : public QSocketNotifier {
    public:
        Notifier(int descriptor, Type type, TcpStream *stream, void (TcpStream::*handler)());

    protected:
        bool event(QEvent *event) override;

    private:
        TcpStream *const stream_;
        void (TcpStream::*const handler_)();
    };

    void readable();
    void writable();
    // Sends what the kernel takes now without waiting: the count sent, or
    // -1 when the connection is lost (then told as lost, and nothing of
    // these bytes counts as sent).
    qint64 sendNow(const char *data, qint64 size);
    // The connection is gone: closed, then disconnected() is emitted.
    void lost();

    int descriptor_;
    std::function<void()> readHandler_;
    Notifier readNotifier_;
    Notifier writeNotifier_;
    QByteArray unsent_;  // bytes the system has not taken, from unsentFrom_
    int unsentFrom_ = 0;
    bool ended_ = false;  // the client closed its side, or the connection failed
    QString errorText_;
};

#endif  // MAS_HOST_TCP_STREAM_H
