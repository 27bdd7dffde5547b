#include "tcp_transport.h"

#include "counters.h"
#include "trace.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

namespace {

QString endpointName(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QString::fromLatin1("[%1]").arg(address.toString())
        : address.toString();
    return QString::fromLatin1("%1:%2").arg(host).arg(port);
}

}  // namespace

TcpTransport::TcpTransport(Panel &panel, Counters &counters, const Trace &trace,
                           const FramingLimits &limits, int maxConnections,
                           const QElapsedTimer &clock, QObject *parent)
    : QObject(parent), panel_(panel), counters_(counters), trace_(trace), limits_(limits),
      maxConnections_(maxConnections), clock_(clock)
{
}

TcpTransport::~TcpTransport() { closeAll(); }

bool TcpTransport::listen(const QString &address, int port, QString *error)
{
    QHostAddress host;
    if (!host.setAddress(address)) {
        const QHostInfo info = QHostInfo::fromName(address);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            *error = QString::fromLatin1("cannot listen on %1:%2: unknown address %1")
                         .arg(address)
                         .arg(port);
            return false;
        }
        host = info.addresses().first();
    }
    QTcpServer *server = new QTcpServer(this);
    if (!server->listen(host, static_cast<quint16>(port))) {
        const QString where = endpointName(host, static_cast<quint16>(port));
        *error = server->serverError() == QAbstractSocket::AddressInUseError
            ? QString::fromLatin1("cannot listen on %1: port %2 is in use (another program "
                                  "listens on it); choose another with --listen")
                  .arg(where)
                  .arg(port)
            : QString::fromLatin1("cannot listen on %1: %2").arg(where, server->errorString());
        delete server;
        return false;
    }
    connect(server, SIGNAL(newConnection()), this, SLOT(acceptConnections()));
    servers_.append(server);
    return true;
}

QStringList TcpTransport::localNames() const
{
    QStringList names;
    for (const QTcpServer *server : servers_)
        names << endpointName(server->serverAddress(), server->serverPort());
    return names;
}

void TcpTransport::acceptConnections()
{
    QTcpServer *server = qobject_cast<QTcpServer *>(sender());
    if (server == nullptr)
        return;
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        const QString name = QString::fromLatin1("tcp %1")
                                 .arg(endpointName(socket->peerAddress(), socket->peerPort()));
        if (links_.size() >= maxConnections_) {
            trace_.event(QString::fromLatin1("%1 refused: %2 clients connected already, the most "
                                             "that --max-connections allows")
                             .arg(name)
                             .arg(links_.size()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Link *link = new Link(socket, name, panel_, counters_, trace_, limits_, clock_, this);
        socket->setParent(link);
        links_.append(link);
        connect(socket, SIGNAL(disconnected()), this, SLOT(clientGone()));
        trace_.trace(QString::fromLatin1("%1 connected (%2 of at most %3)")
                         .arg(name)
                         .arg(links_.size())
                         .arg(maxConnections_));
    }
}

void TcpTransport::clientGone()
{
    QTcpSocket *socket = qobject_cast<QTcpSocket *>(sender());
    if (socket == nullptr)
        return;
    Link *link = qobject_cast<Link *>(socket->parent());
    if (link == nullptr || !links_.removeOne(link))
        return;
    link->finish();
    trace_.trace(QString::fromLatin1("%1 disconnected\n%2").arg(link->name(), counters_.report()));
    link->deleteLater();
}

void TcpTransport::closeAll()
{
    for (QTcpServer *server : servers_)
        server->close();
    const QList<Link *> links = links_;
    links_.clear();
    for (Link *link : links) {
        QTcpSocket *socket = qobject_cast<QTcpSocket *>(link->findChild<QTcpSocket *>());
        if (socket != nullptr) {
            socket->disconnect(this);
            socket->flush();
            socket->abort();
        }
        link->finish();
        delete link;
    }
}
