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
//     of one that has sent no complete frame in the silentGraceMs since it
//     connected (it is not a master yet), the one connected first; failing
//     that, of the one idle the longest (no complete frame for the longest
//     time), as Modbus TCP servers do, but only when that one has been idle
//     for displaceAfterS: a master that polls keeps its connection, however
//     many clients knock, and a knocker is closed at once, unserved. While
//     some slot is held by a client still within its grace, a newcomer
//     waits (unread, at most maxConnections of them, in the order they came)
//     until a slot is free or that grace is over: clients that reconnect
//     before their grace ends cannot keep a master out. Clients that have
//     gone are never counted;
//   - at the open-file limit a listener pauses for a moment and says so
//     (see descriptors.h).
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
    int silentGraceMs = DEFAULT_SILENT_GRACE_MS;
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
    // A newcomer waiting for a slot, its bytes left unread.
    struct Waiting {
        int descriptor;
        QString name;
    };

    // A connection the system has accepted on one of the addresses.
    void accept(int descriptor);
    // A listener could not accept (the open-file limit, mostly): it pauses.
    void acceptFailed(QTcpServer *server);
    // Gives the waiting newcomers the slots there are room for, in order;
    // false for one that must wait on.
    void admitWaiting();
    // Takes a slot for the newcomer if one can be had; false when it must
    // wait (*wait) or be refused.
    bool makeRoom(const QString &name, bool *wait);
    void admit(int descriptor, const QString &name);
    void refuse(int descriptor, const QString &name);
    // The connection to make room from: silent past its grace first, then
    // idle past --displace-after; nullptr for none. *young: some client is
    // still within its grace (then *graceEndsMs: the first such end).
    const Connection *displaceable(bool *young, qint64 *graceEndsMs, qint64 *idleMs) const;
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
    QList<Waiting> waiting_;
    QTimer idleCheck_;
    QTimer waitCheck_;           // single shot: a slot may be had
    bool acceptPaused_ = false;  // said once until a connection is accepted again
};

#endif  // MAS_HOST_TCP_TRANSPORT_H
