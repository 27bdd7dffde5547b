// What holds a local TCP port that a listen was refused on ("address in
// use"), as the kernel's socket tables in /proc/net show it: the message says
// another program listens on the port only when a listening socket is seen.
#ifndef MAS_HOST_PORT_USE_H
#define MAS_HOST_PORT_USE_H

#include <QString>

enum class PortHolder {
    Listener,    // a socket listens on the port
    Connection,  // only connections have it as their local port
    Unknown,     // the tables show no socket on it (or cannot be read)
};

// Looks in TABLES/tcp and TABLES/tcp6.
PortHolder portHolder(int port, const QString &tables = QStringLiteral("/proc/net"));

// "port 8888 is in use (another program listens on it)", or what is known.
QString portInUseText(int port, PortHolder holder);

#endif  // MAS_HOST_PORT_USE_H
