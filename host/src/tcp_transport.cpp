/*
 * Listens on one or more addresses and turns each admitted connection into a stream and a link
 * that serves it, up to a fixed number. When the places are full, closed clients are cleared out
 * first, then a silent or long idle one is displaced; failing that, the newcomer waits for a grace
 * period to end or is refused. Admitted connections leave through drop, or through closeAll at the
 * end. Handlers can drop connections while a loop runs, so loops that may do so walk a copy of the
 * list and drop ignores a socket no longer in it.
 */
#include "tcp_transport.h"

#include "common/text.h"
#include "descriptors.h"
#include "port_use.h"
#include "tcp_stream.h"
#include "trace.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

namespace {

// A listening socket that hands every connection it accepts on as the
// system's descriptor, for a TcpStream, rather than as a QTcpSocket.
class Listener : public QTcpServer {
public:
    Listener(std::function<void(int)> accepted, QObject *parent)
        : QTcpServer(parent), accepted_(std::move(accepted))
    {
    }

protected:
    // The base class is not called, so no QTcpSocket is made and the callback becomes the
    // descriptor's owner: it has to be served, queued or closed.
    void incomingConnection(qintptr descriptor) override
    {
        accepted_(static_cast<int>(descriptor));
    }

private:
    const std::function<void(int)> accepted_;
};

QString endpointName(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// The idle timeout is checked this often: a connection is closed within
// this much after its time is up.
constexpr int IDLE_CHECK_MS = 250;

// The name of an accepted connection, "tcp 127.0.0.1:50000".
QString connectionName(int descriptor)
{
    QHostAddress address;
    quint16 port = 0;
    // A client may be gone already; the name is then built from a null address and port 0, and the
    // first read finds the end.
    TcpStream::peerOf(descriptor, &address, &port);
    return QStringLiteral("tcp %1").arg(endpointName(address, port));
}

}  // namespace

TcpTransport::TcpTransport(const LinkContext &context, const TcpLimits &limits, QObject *parent)
    : QObject(parent), context_(context), limits_(limits)
{
    idleCheck_.setInterval(IDLE_CHECK_MS);
    connect(&idleCheck_, &QTimer::timeout, this, &TcpTransport::closeIdle);
    // Without a timeout the timer must stay off: closeIdle would compute a limit of 0 ms and drop
    // connections after the briefest pause.
    if (limits_.idleTimeoutS > 0)
        idleCheck_.start();
    waitCheck_.setSingleShot(true);
    connect(&waitCheck_, &QTimer::timeout, this, &TcpTransport::admitWaiting);
}

TcpTransport::~TcpTransport() { closeAll(); }

bool TcpTransport::listen(const QString &address, int port, QString *error)
{
    QHostAddress host;
    if (!host.setAddress(address)) {
        // This lookup blocks until the resolver answers, and the first address it returns is used.
        const QHostInfo info = QHostInfo::fromName(address);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            *error =
                QStringLiteral("cannot listen on %1:%2: unknown address %1").arg(address).arg(port);
            return false;
        }
        host = info.addresses().first();
    }
    QTcpServer *server = new Listener([this](int descriptor) { accept(descriptor); }, this);
    connect(server, &QTcpServer::acceptError, this, [this, server]() { acceptFailed(server); });
    if (!server->listen(host, static_cast<quint16>(port))) {
        const QString where = endpointName(host, static_cast<quint16>(port));
        // This program's own earlier address on the port (0.0.0.0 covers
        // 127.0.0.1) is no other program's.
        QString ours;
        for (const QTcpServer *s : servers_) {
            // Port 0 lets the system choose a port, so it cannot clash with one given earlier.
            if (port != 0 && s->serverPort() == port)
                ours = endpointName(s->serverAddress(), s->serverPort());
        }
        if (ours.isEmpty() && port != 0 && port == ownPort_)
            ours = ownPortUse_;
        if (server->serverError() != QAbstractSocket::AddressInUseError)
            *error = QStringLiteral("cannot listen on %1: %2").arg(where, server->errorString());
        else if (!ours.isEmpty())
            *error = QStringLiteral("cannot listen on %1: port %2 is given twice: this "
                                    "program listens on %3 already")
                         .arg(where)
                         .arg(port)
                         .arg(ours);
        else
            *error = QStringLiteral("cannot listen on %1: %2; choose another with --listen")
                         .arg(where, portInUseText(port, portHolder(port)));
        // A listener joins servers_ after it has succeeded, so a failed one has to be deleted
        // here.
        delete server;
        return false;
    }
    servers_.append(server);
    return true;
}

// Reserves nothing: it gives listen the words for a clash with a port that this program uses
// elsewhere, so it has to be called before listen.
void TcpTransport::setOwnPort(int port, const QString &what)
{
    ownPort_ = port;
    ownPortUse_ = what;
}

QStringList TcpTransport::localNames() const
{
    QStringList names;
    for (const QTcpServer *server : servers_)
        names << endpointName(server->serverAddress(), server->serverPort());
    // The port is read back from the server, so a listener opened on port 0 shows the port it was
    // given.
    return names;
}

int TcpTransport::indexOf(const TcpStream *socket) const
{
    // Compares pointers without following them, so it can be asked about a socket that has been
    // dropped.
    for (int i = 0; i < connections_.size(); ++i) {
        if (connections_.at(i).socket == socket)
            return i;
    }
    return -1;
}

void TcpTransport::accept(int descriptor)
{
    // A connection got through, so the next run of accept failures is reported again.
    acceptPaused_ = false;
    const QString name = connectionName(descriptor);
    // Newcomers keep their order: one that comes while others wait waits
    // behind them.
    if (waiting_.isEmpty()) {
        bool wait = false;
        if (makeRoom(name, &wait)) {
            admit(descriptor, name);
            return;
        }
        if (!wait) {
            refuse(descriptor, name);
            return;
        }
    }
    // The queue has the same bound as the connections: with a limit of 4, up to 4 are served and 4
    // wait.
    if (waiting_.size() >= limits_.maxConnections) {
        refuse(descriptor, name);
        return;
    }
    waiting_.append(Waiting{descriptor, name});
    admitWaiting();
}

// Chooses the connection to give up its place, or nullptr. One past its grace without a complete
// frame goes first, the oldest of them; otherwise the one whose last frame is furthest back, if
// that is long enough ago. The result points into connections_ and holds until that list changes.
const TcpTransport::Connection *TcpTransport::displaceable(bool *young, qint64 *graceEndsMs,
                                                           qint64 *idleMs) const
{
    const qint64 now = context_.clock.elapsed();
    const Connection *silent = nullptr;
    const Connection *idlest = nullptr;
    *young = false;
    for (const Connection &c : connections_) {
        if (c.link->frames() == 0) {
            const qint64 ends = c.link->openedMs() + limits_.silentGraceMs;
            // With a grace of 2000 ms, a client opened at 10,000 is young at 11,500 and can be
            // displaced from 12,000 on. The earliest such end is kept, as that is when a place may
            // first come free.
            if (ends > now) {
                *graceEndsMs = *young ? qMin(*graceEndsMs, ends) : ends;
                *young = true;
            } else if (!silent || c.link->openedMs() < silent->link->openedMs()) {
                silent = &c;
            }
        }
        if (!idlest || c.link->lastFrameMs() < idlest->link->lastFrameMs())
            idlest = &c;
    }
    if (silent) {
        *idleMs = now - silent->link->openedMs();
        return silent;
    }
    *idleMs = idlest ? now - idlest->link->lastFrameMs() : 0;
    // The cast makes the product 64 bits wide; 3,000,000 s in milliseconds would overflow a 32-bit
    // int.
    if (idlest && *idleMs >= 1000 * static_cast<qint64>(limits_.displaceAfterS))
        return idlest;
    return nullptr;
}

bool TcpTransport::makeRoom(const QString &name, bool *wait)
{
    *wait = false;
    // Reaping reads from each socket and may serve frames, so it is left until the places are
    // full.
    if (connections_.size() >= limits_.maxConnections)
        reapClosed();
    if (connections_.size() < limits_.maxConnections)
        return true;
    bool young = false;
    qint64 graceEndsMs = 0;
    qint64 idleMs = 0;
    const Connection *gone = displaceable(&young, &graceEndsMs, &idleMs);
    if (gone) {
        const QString seconds = QString::number(static_cast<double>(idleMs) / 1000, 'f', 1);
        // The texts are built from gone before drop runs. Afterwards its entry is out of the list
        // and gone must not be used.
        drop(gone->socket,
             gone->link->frames() == 0
                 ? QStringLiteral(" to make room for %1: %2 clients are connected, the most "
                                  "that --max-connections allows, and this one sent no "
                                  "complete frame in its %3 s (--silent-grace %4 ms)")
                       .arg(name)
                       .arg(limits_.maxConnections)
                       .arg(seconds)
                       .arg(limits_.silentGraceMs)
                 : QStringLiteral(" to make room for %1: %2 clients are connected, the most "
                                  "that --max-connections allows, and this one had no "
                                  "complete frame for the longest, %3 s")
                       .arg(name)
                       .arg(limits_.maxConnections)
                       .arg(seconds));
        return true;
    }
    if (young) {
        // A client still within its grace may yet prove a master, or leave:
        // the newcomer waits until then.
        *wait = true;
        // A grace that ends at 12,000 with the clock at 11,500 gives a wait of 500 ms. The clock
        // has moved on since displaceable read it, so qMax keeps the interval from being negative.
        waitCheck_.start(static_cast<int>(qMax<qint64>(0, graceEndsMs - context_.clock.elapsed())));
    }
    return false;
}

void TcpTransport::admitWaiting()
{
    while (!waiting_.isEmpty()) {
        // A copy, since removeFirst destroys the entry. Each round takes one newcomer off the
        // queue or returns, so the loop ends.
        const Waiting next = waiting_.first();
        bool wait = false;
        if (makeRoom(next.name, &wait)) {
            waiting_.removeFirst();
            admit(next.descriptor, next.name);
        } else if (wait) {
            // makeRoom has set waitCheck_, which calls this again; those further back wait too, to
            // keep the order.
            return;
        } else {
            waiting_.removeFirst();
            refuse(next.descriptor, next.name);
        }
    }
}

void TcpTransport::refuse(int descriptor, const QString &name)
{
    // Every client is a master at work: the newcomer waits its turn
    // outside, and no master loses its connection or a reply to it.
    context_.trace.trace(QStringLiteral("%1 refused: %2 clients are connected, the most that "
                                        "--max-connections allows, and each sent a complete "
                                        "frame within the last %3 s (--displace-after)")
                             .arg(name)
                             .arg(limits_.maxConnections)
                             .arg(limits_.displaceAfterS));
    ::close(descriptor);
}

void TcpTransport::admit(int descriptor, const QString &name)
{
    TcpStream *socket = new TcpStream(descriptor);
    Link *link = new Link(*socket, name, context_, this);
    // The link is built on the stream, then becomes its parent: deleting the link deletes both,
    // and the stream goes after the link's own destructor has run.
    socket->setParent(link);
    link->setUnsentBound(MAX_UNSENT);
    // Listed before the signals are connected, because drop does nothing for a socket it cannot
    // find.
    connections_.append(Connection{link, socket});
    connect(socket, &TcpStream::disconnected, this, [this, socket]() { drop(socket, {}); });
    connect(link, &Link::overloaded, this, [this, socket](qint64 unsent) {
        drop(socket,
             QStringLiteral(": it left %1 bytes of replies untaken, more than the "
                            "%2 a client may")
                 .arg(unsent)
                 .arg(MAX_UNSENT));
    });
    context_.trace.trace(QStringLiteral("%1 connected (%2 of at most %3)")
                             .arg(name)
                             .arg(connections_.size())
                             .arg(limits_.maxConnections));
}

void TcpTransport::acceptFailed(QTcpServer *server)
{
    // Qt has stopped the listener for good; it starts again after a pause,
    // when clients may have left.
    const int error = server->serverError() == QAbstractSocket::SocketResourceError
        ? (errno == ENFILE ? ENFILE : EMFILE)
        : errno;
    // errno is read above this, before another call can change it.
    server->pauseAccepting();
    // With the server as context the callback is cancelled if the server is deleted; isListening
    // covers one that was closed during the pause.
    QTimer::singleShot(descriptors::ACCEPT_PAUSE_MS, server, [server]() {
        if (server->isListening())
            server->resumeAccepting();
    });
    // Further failures pause and resume quietly until a connection is accepted, so a lasting
    // shortage gives one message.
    if (acceptPaused_)
        return;
    acceptPaused_ = true;
    const QString why = descriptors::isLimit(error) ? latin1(descriptors::limitText(error).c_str())
                                                    : server->errorString();
    // Waiting newcomers are counted too, as each holds a descriptor.
    printError(QStringLiteral("tcp %1 accepts no connection for %2 ms: %3; %4 Modbus TCP "
                              "clients are connected")
                   .arg(endpointName(server->serverAddress(), server->serverPort()))
                   .arg(descriptors::ACCEPT_PAUSE_MS)
                   .arg(why)
                   .arg(connections_.size() + waiting_.size()));
}

// A client that has closed its side while the loop was busy is still
// connected until its socket is next read: read what it sent (which serves
// its frames) and see whether it is gone, so that it never takes a place a
// new client needs.
void TcpTransport::reapClosed()
{
    // readNow can end in drop, which changes connections_. The pointers in the copy stay valid
    // because drop deletes links later, from the event loop.
    const QList<Connection> connections = connections_;
    for (const Connection &c : connections) {
        if (indexOf(c.socket) < 0)
            continue;
        if (c.socket->isConnected())
            c.socket->readNow();
        if (indexOf(c.socket) < 0)
            continue;
        // Asked after the read: while data is left unread, peerHasClosed sees a byte and not the
        // end.
        if (c.socket->peerHasClosed())
            drop(c.socket, {});
    }
}

void TcpTransport::closeIdle()
{
    const qint64 limitMs = 1000 * static_cast<qint64>(limits_.idleTimeoutS);
    const qint64 now = context_.clock.elapsed();
    const QList<Connection> connections = connections_;
    for (const Connection &c : connections) {
        // With a timeout of 60 s, a connection goes at the first check that finds more than 60,000
        // ms since its last frame.
        if (now - c.link->lastFrameMs() > limitMs)
            drop(c.socket,
                 QStringLiteral(": no complete frame for %1 s (--idle-timeout)")
                     .arg(limits_.idleTimeoutS));
    }
}

void TcpTransport::drop(TcpStream *socket, const QString &reason)
{
    const int index = indexOf(socket);
    // Several paths can report the same connection; the first one removes it and later ones end
    // here.
    if (index < 0)
        return;
    const Connection c = connections_.takeAt(index);
    // Cut off before finish and abort, so that nothing they set off comes back into this object.
    socket->disconnect(this);
    c.link->disconnect(this);
    c.link->finish();
    // An empty reason means that the client left by itself. Its descriptor is closed by then or,
    // when reapClosed found the end, by the stream's destructor.
    if (reason.isEmpty()) {
        // One line: the counters are for SIGUSR1 and the stop, so that a
        // trace of masters that connect for each poll still holds polls.
        const qint64 ms = context_.clock.elapsed() - c.link->openedMs();
        context_.trace.trace(QStringLiteral("%1 disconnected after %2 frame%3 in %4 s")
                                 .arg(c.link->name())
                                 .arg(c.link->frames())
                                 .arg(QString::fromLatin1(c.link->frames() == 1 ? "" : "s"))
                                 .arg(static_cast<double>(ms) / 1000, 0, 'f', 1));
    } else {
        context_.trace.event(QStringLiteral("%1 closed%2").arg(c.link->name(), reason));
        socket->abort();
    }
    // It may be inside the link's own code (a write that found the client
    // gone): the link and its socket go when that has returned.
    c.link->deleteLater();
    // Through the timer rather than by a direct call, because admitWaiting may itself be running
    // further up, by way of makeRoom.
    if (!waiting_.isEmpty())
        waitCheck_.start(0);
}

void TcpTransport::closeAll()
{
    // Timers and listeners stop first, so that no newcomer is admitted during the teardown.
    idleCheck_.stop();
    waitCheck_.stop();
    for (QTcpServer *server : servers_)
        server->close();
    // Waiting descriptors have no stream yet that would close them.
    for (const Waiting &w : waiting_)
        ::close(w.descriptor);
    waiting_.clear();
    const QList<Connection> connections = connections_;
    // Emptied before the teardown, so a drop set off by it finds nothing to remove.
    connections_.clear();
    for (const Connection &c : connections) {
        c.socket->disconnect(this);
        // Gives the last replies one chance to leave, without waiting; abort would discard them.
        // The signals are cut first because a failed send emits disconnected().
        c.socket->flushUnsent();
        c.socket->abort();
        c.link->finish();
        // Deleted at once and not through deleteLater, as the event loop may not run again; the
        // stream goes with its parent.
        delete c.link;
    }
}
