// One accepted TCP connection, served straight from its socket descriptor:
// a read goes from the system into the caller's buffer (nothing is held in
// between, so what a client sends and has not been served waits in the
// system's socket buffer, and TCP slows the client down), and a write is
// handed to the system at once. What the system does not take (its buffer
// is full) is kept, in order, and written when the socket has room; the
// write notifier is armed only then.
//
// readyRead() is emitted whenever the socket has data (again at every turn
// of the event loop while some is left unread), or the read handler is
// called in its stead; disconnected() once, when
// the client has closed its side or the connection failed. The descriptor
// is closed then, or by abort(), or when the stream is destroyed.
#ifndef MAS_HOST_TCP_STREAM_H
#define MAS_HOST_TCP_STREAM_H

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QSocketNotifier>

#include <functional>
#include <utility>

class TcpStream : public QIODevice {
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

    // Called instead of emitting readyRead(), without a signal's dispatch
    // per read.
    void setReadHandler(std::function<void()> handler) { readHandler_ = std::move(handler); }
    // Reads at most maxSize bytes of what the socket holds, without waiting:
    // what read() does, without QIODevice's bookkeeping.
    qint64 readSome(char *data, qint64 maxSize) { return readData(data, maxSize); }
    // Writes all of size bytes or keeps the rest: what write() does.
    qint64 send(const char *data, qint64 size) { return writeData(data, size); }

    bool isSequential() const override { return true; }
    qint64 bytesToWrite() const override { return unsent_.size() - unsentFrom_; }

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

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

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
    // -1 when the connection is lost (then told as lost).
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
};

#endif  // MAS_HOST_TCP_STREAM_H
