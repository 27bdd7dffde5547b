// What the refusal of a port says holds it: a listener only when the
// kernel's tables show one, from fixture tables and from this machine's own.
#include "port_use.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written as the first line of both tables in each case, so the lookup has to get past a heading,
// and a table without rows is still a file with this line in it.
constexpr char HEADING[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

TEST(PortHolder, ReadFromTheTables)
{
    // Port 8888 is 22B8, 1502 is 05DE.
    const char *const listening8888 =
        "   0: 0100007F:22B8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1\n";
    // The field after the two addresses is the state: 0A is listening, 01 established, 06
    // TIME_WAIT. The local address comes first, so here 22B8 is the port in question and 05DE the
    // peer's.
    const char *const client8888 =
        "   1: 0100007F:22B8 0100007F:05DE 01 00000000:00000000 00:00000000 00000000  1000 0 2\n";
    // A connection in TIME_WAIT no longer belongs to an open socket, hence inode 0, but its row
    // still counts as holding the port.
    const char *const waiting8888 =
        "   2: 0100007F:22B8 0100007F:05DE 06 00000000:00000000 03:00000954 00000000     0 0 0\n";
    // IPv6 addresses take 32 digits instead of 8, so the port stands at another column than in the
    // IPv4 rows.
    const char *const listening6_8888 =
        "   0: 00000000000000000000000001000000:22B8 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000 0 3\n";
    const char *const listening1502 =
        "   3: 00000000:05DE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 4\n";
    // The connection's row comes before the listener's in the second case: a search that stopped
    // at the first row with the port would answer Connection there.
    const struct {
        const char *name;
        QByteArray tcp;
        QByteArray tcp6;
        PortHolder holder;
        const char *text;
    } cases[] = {
        {"a listener", listening8888, "", PortHolder::Listener,
         "port 8888 is in use (another program listens on it)"},
        {"a listener after a connection", QByteArray(client8888) + listening8888, "",
         PortHolder::Listener, "port 8888 is in use (another program listens on it)"},
        {"an IPv6 listener", "", listening6_8888, PortHolder::Listener,
         "port 8888 is in use (another program listens on it)"},
        {"a client's connection", client8888, "", PortHolder::Connection,
         "port 8888 is in use (no program listens on it, but a connection has it as its local "
         "port)"},
        {"a closed connection waiting", waiting8888, "", PortHolder::Connection,
         "port 8888 is in use (no program listens on it, but a connection has it as its local "
         "port)"},
        // A listener of another port, whose peer's port is 8888, holds nothing of it.
        {"a remote port alike",
         QByteArray(listening1502)
             + "   4: 0100007F:05DE 0100007F:22B8 01 00000000:00000000 00:00000000 00000000 0 0 "
               "5\n",
         "", PortHolder::Unknown, "port 8888 is in use"},
        {"nothing seen", listening1502, "", PortHolder::Unknown, "port 8888 is in use"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tables;
        ASSERT_TRUE(tables.isValid());
        // Both files are written for each case, the one without rows too. The names decay to the
        // same pointer type, which lets the two pairs share one initializer list.
        for (const auto &table : {std::make_pair("tcp", c.tcp), std::make_pair("tcp6", c.tcp6)}) {
            // The file is closed at the end of each pass, which flushes it, so both tables are
            // complete before the lookup reads them.
            QFile file(QDir(tables.path()).filePath(QString::fromLatin1(table.first)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(HEADING);
            file.write(table.second);
        }
        const PortHolder holder = portHolder(8888, tables.path());
        EXPECT_EQ(holder, c.holder);
        EXPECT_EQ(portInUseText(8888, holder).toStdString(), c.text);
    }
}

TEST(PortHolder, NoTablesTellNothing)
{
    // Unknown is the answer when no table can be read as well as when the tables lack the port.
    EXPECT_EQ(portHolder(8888, QStringLiteral("/nonexistent")), PortHolder::Unknown);
}

// A loopback socket of this process: listening, or connected to one.
int boundSocket(sockaddr_in *address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname then writes the port it chose back into
    // the caller's address.
    address->sin_port = 0;
    socklen_t size = sizeof *address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(address), sizeof *address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(address), &size) != 0)
        return -1;
    return fd;
}

TEST(PortHolder, ThisMachinesTablesShowAListenerAndAClientsPort)
{
    sockaddr_in server{};
    const int listener = boundSocket(&server);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    sockaddr_in client{};
    const int connection = boundSocket(&client);
    ASSERT_GE(connection, 0);
    // The kernel completes the handshake from the listen queue, so connect succeeds although
    // nothing here calls accept.
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr *>(&server), sizeof server), 0);
    // No directory is given, so the machine's own tables are read. Both sockets stay open until
    // the two lookups are done, as closing them first would change the rows.
    EXPECT_EQ(portHolder(ntohs(server.sin_port)), PortHolder::Listener);
    EXPECT_EQ(portHolder(ntohs(client.sin_port)), PortHolder::Connection);
    ::close(connection);
    ::close(listener);
}

}  // namespace
