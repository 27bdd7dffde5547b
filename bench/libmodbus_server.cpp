// A Modbus TCP server made of Debian's libmodbus, the peer that
// scripts/bench-libmodbus measures the host program against: the select loop
// around modbus_receive and modbus_reply that libmodbus's own examples use,
// serving holding registers 0 to 255 to any number of clients on one thread.
//
//   libmodbus_server [--port P]      P 0 (the default): a free port
//
// Prints "listening on tcp 127.0.0.1:PORT" once it accepts connections, and
// runs until it is stopped by a signal. Only the loopback address is served.
#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int REGISTERS = 256;
constexpr int BACKLOG = 64;

int boundPort(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return -1;
    return ntohs(local.sin_port);
}

}  // namespace

int main(int argc, char **argv)
{
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--port P]\n", argv[0]);
            return 2;
        }
    }
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t *mapping = modbus_mapping_new(0, 0, REGISTERS, 0);
    if (ctx == nullptr || mapping == nullptr) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int server = modbus_tcp_listen(ctx, BACKLOG);
    if (server < 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, modbus_strerror(errno));
        return 1;
    }
    std::printf("listening on tcp 127.0.0.1:%d\n", boundPort(server));
    std::fflush(stdout);

    fd_set clients;
    FD_ZERO(&clients);
    FD_SET(server, &clients);
    int highest = server;
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready = clients;
        if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("select");
            return 1;
        }
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == server) {
                const int client = accept(server, nullptr, nullptr);
                if (client < 0)
                    continue;
                // As the host program does: every reply goes out at once.
                const int on = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (client >= FD_SETSIZE) {
                    close(client);
                    continue;
                }
                FD_SET(client, &clients);
                if (client > highest)
                    highest = client;
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int length = modbus_receive(ctx, request);
            if (length > 0) {
                modbus_reply(ctx, request, length, mapping);
            } else if (length < 0) {
                // The client has gone (or sent what is no Modbus TCP).
                close(fd);
                FD_CLR(fd, &clients);
                while (highest > server && !FD_ISSET(highest, &clients))
                    --highest;
            }
        }
    }
}
