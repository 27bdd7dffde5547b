// One Modbus TCP master's connection, served straight from its socket
// descriptor, as the host program serves its clients: a read goes from the
// system into the caller's buffer, with no count asked first, and a reply
// is handed to the system at once. What the system does not take (its
// buffer is full) is kept, in order, and written when the socket has room;
// the write notifier is armed only then. QTcpSocket asks for the count
// before every read and arms and disarms its write notifier around every
// write, each a system call on the gateway's event loop.
//
// readable is called whenever the socket has bytes not read (again at every
// turn of the event loop while some are left, unless reading is paused);
// failed is called, from the event loop and not from within send, when a
// reply could not be sent. The descriptor is closed when the stream is
// destroyed, which may happen from within readable.
#ifndef MAS_GATEWAY_MASTER_STREAM_H
#define MAS_GATEWAY_MASTER_STREAM_H

#include <QByteArray>
#include <QHostAddress>
#include <QSocketNotifier>

#include <functional>

class MasterStream {
public:
    // Takes over descriptor, an accepted connection: made non-blocking,
    // without Nagle's delay.
    MasterStream(int descriptor, std::function<void()> readable, std::function<void()> failed);
    ~MasterStream();
    MasterStream(const MasterStream &) = delete;
    MasterStream &operator=(const MasterStream &) = delete;

    // The master's address and port; false when the system does not tell.
    bool peer(QHostAddress *address, quint16 *port) const;
    // Whether no send has failed.
    bool isConnected() const { return !failed_; }

    // Up to maxSize bytes into data: the count, 0 when there are none now,
    // -1 when the master has closed its side or the connection failed.
    qint64 readSome(char *data, qint64 maxSize);
    // Stops or resumes the calls to readable (while nothing more is taken).
    void setReading(bool reading);
    void send(const char *data, qint64 size);
    qint64 unsentBytes() const { return unsent_.size(); }

private:
    // A notifier that calls its function at once, rather than through its
    // activated() signals.
    class Notifier : public QSocketNotifier {
    public:
        Notifier(int descriptor, Type type, std::function<void()> handler);

    protected:
        bool event(QEvent *event) override;

    private:
        const std::function<void()> handler_;
    };

    void writable();
    void fail();

    const int descriptor_;
    std::function<void()> failed_callback_;
    // Deleted later: the stream may go from within the read notifier's call.
    Notifier *readNotifier_;
    Notifier *writeNotifier_;
    QByteArray unsent_;
    bool failed_ = false;
};

#endif  // MAS_GATEWAY_MASTER_STREAM_H
