#include "port_use.h"

#include <QFile>

namespace {

// The state column's value for a listening socket.
constexpr char TCP_LISTEN[] = "0A";

}  // namespace

// A table's line: "sl local_address rem_address st ...", the local address
// as hex digits, a colon and the port as four hex digits.
PortHolder portHolder(int port, const QString &tables)
{
    PortHolder holder = PortHolder::Unknown;
    for (const char *name : {"/tcp", "/tcp6"}) {
        QFile table(tables + QLatin1String(name));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        // Read whole: the kernel writes a table page by page as it is read,
        // and tells no size beforehand.
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {  // the heading first
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const QByteArray &local = fields.at(1);
            const int colon = local.lastIndexOf(':');
            bool ok = false;
            if (colon < 0 || local.mid(colon + 1).toInt(&ok, 16) != port || !ok)
                continue;
            if (fields.at(3) == TCP_LISTEN)
                return PortHolder::Listener;
            holder = PortHolder::Connection;
        }
    }
    return holder;
}

QString portInUseText(int port, PortHolder holder)
{
    switch (holder) {
    case PortHolder::Listener:
        return QStringLiteral("port %1 is in use (another program listens on it)").arg(port);
    case PortHolder::Connection:
        return QStringLiteral("port %1 is in use (no program listens on it, but a connection has "
                              "it as its local port)")
            .arg(port);
    case PortHolder::Unknown:
        break;
    }
    return QStringLiteral("port %1 is in use").arg(port);
}
