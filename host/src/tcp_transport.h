// The TCP server: every client gets its own Link, and so its own frame
// assembly and its own replies. What one client may cost is bounded:
//
//   - a client with no complete frame for the idle timeout is closed;
//   - the program holds none of the bytes a client has sent and not yet been
//     served (they wait in the system's socket buffer, and the client is
//     slowed down by TCP), and a link serves READ_SLICE of them per turn;
//   - a client that leaves more than MAX_UNSENT bytes of replies untaken is
//     closed;
//   - when maxConnections clients are connected, a new one takes the place
//     of the one idle the longest (no complete frame for the longest time),
//     as Modbus TCP servers do, but only when that one has been idle for
//     displaceAfterS: a master that polls keeps its connection, however many
//     clients knock, and a knocker is closed at once, unserved. Clients that
//     have gone are never counted.
#ifndef MAS_HOST_TCP_TRANSPORT_H
#define MAS_HOST_TCP_TRANSPORT_H

#include "link.h"
#include "options.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

class TcpStream;

struct TcpLimits {
    int maxConnections = DEFAULT_MAX_CONNECTIONS;
    int idleTimeoutS = DEFAULT_IDLE_TIMEOUT_S;  // 0: none
    int displaceAfterS = DEFAULT_DISPLACE_AFTER_S;
};

class TcpTransport : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 MAX_UNSENT = 64 * 1024;

    TcpTransport(const LinkContext &context, const TcpLimits &limits, QObject *parent = nullptr);
    ~TcpTransport() override;

    // Listens on address:port as well (port 0: a free port). On failure
    // returns false with a message naming the address, and saying so when
    // another program has the port.
    bool listen(const QString &address, int port, QString *error);
    // The program serves something else on `port` (the web page): a busy
    // port there is then named as given twice, not as another program's.
    void setOwnPort(int port, const QString &what);
    // "127.0.0.1:8888" for each address listened on, with the port in use.
    QStringList localNames() const;
    // Stops accepting and closes every client.
    void closeAll();

private:
    struct Connection {
        Link *link;  // owns the stream
        TcpStream *socket;
    };

    // A connection the system has accepted on one of the addresses.
    void accept(int descriptor);
    void reapClosed();
    void closeIdle();
    int indexOf(const TcpStream *socket) const;
    // Takes the connection out of the count at once; the objects go at the
    // next turn of the event loop. An empty reason: the client closed.
    void drop(TcpStream *socket, const QString &reason);

    const LinkContext context_;
    const TcpLimits limits_;
    QList<QTcpServer *> servers_;
    int ownPort_ = 0;
    QString ownPortUse_;
    QList<Connection> connections_;
    QTimer idleCheck_;
};

#endif  // MAS_HOST_TCP_TRANSPORT_H
