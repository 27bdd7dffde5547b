// The TCP server: every client gets its own Link, and so its own frame
// assembly and its own replies. Beyond maxConnections clients, a new client
// is refused with a message.
#ifndef MAS_HOST_TCP_TRANSPORT_H
#define MAS_HOST_TCP_TRANSPORT_H

#include "link.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class TcpTransport : public QObject {
    Q_OBJECT

public:
    TcpTransport(Panel &panel, Counters &counters, const Trace &trace, const FramingLimits &limits,
                 int maxConnections, const QElapsedTimer &clock, QObject *parent = nullptr);
    ~TcpTransport() override;

    // Listens on address:port as well (port 0: a free port). On failure
    // returns false with a message naming the address, and saying so when
    // another program has the port.
    bool listen(const QString &address, int port, QString *error);
    // "127.0.0.1:8888" for each address listened on, with the port in use.
    QStringList localNames() const;
    // Stops accepting and closes every client.
    void closeAll();

private slots:
    void acceptConnections();
    void clientGone();

private:
    Panel &panel_;
    Counters &counters_;
    const Trace &trace_;
    const FramingLimits limits_;
    const int maxConnections_;
    const QElapsedTimer &clock_;
    QList<QTcpServer *> servers_;
    QList<Link *> links_;
};

#endif  // MAS_HOST_TCP_TRANSPORT_H
