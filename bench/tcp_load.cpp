// A Modbus ASCII master for throughput figures: it keeps several requests in
// flight on each of several TCP connections to a host program on this
// machine, sends a new request for every reply, and prints how many requests
// per second were answered. Plain POSIX sockets, so that the master costs
// little next to the program it measures.
//
//   tcp_load --port P [--address 127.0.0.1] [--connections 4] [--in-flight 8]
//            [--seconds 3] [--request read_words_2 | read_words_125]
//
// Only loopback addresses are accepted. The run is bounded in time; replies
// still outstanding when it ends are waited for at most two seconds.
#include "bench_frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string address = "127.0.0.1";
    int port = 0;
    int connections = 4;
    int inFlight = 8;
    double seconds = 3.0;
    std::string request = "read_words_2";
};

struct Connection {
    int fd = -1;
    std::string out;                     // bytes still to be written
    std::string in;                      // bytes received, not yet a whole reply
    std::deque<Clock::time_point> sent;  // send time of each request in flight
};

struct Totals {
    long replies = 0;
    long badReplies = 0;
    double roundTripSeconds = 0;
    double longestRoundTrip = 0;
};

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue)
            options.address = argv[++i];
        else if (arg == "--port" && hasValue)
            options.port = std::atoi(argv[++i]);
        else if (arg == "--connections" && hasValue)
            options.connections = std::atoi(argv[++i]);
        else if (arg == "--in-flight" && hasValue)
            options.inFlight = std::atoi(argv[++i]);
        else if (arg == "--seconds" && hasValue)
            options.seconds = std::atof(argv[++i]);
        else if (arg == "--request" && hasValue)
            options.request = argv[++i];
        else
            return false;
    }
    return options.port > 0 && options.port < 65536 && options.connections > 0
        && options.connections <= 64 && options.inFlight > 0 && options.inFlight <= 256
        && options.seconds > 0 && options.seconds <= 60;
}

int connectTo(const in_addr &address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    // Requests are small and pipelined: send each at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool flush(Connection &c)
{
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.out.erase(0, static_cast<size_t>(n));
    }
    return true;
}

void queueRequest(Connection &c, const QByteArray &request)
{
    c.out.append(request.constData(), static_cast<size_t>(request.size()));
    c.sent.push_back(Clock::now());
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --port P [--address 127.x.x.x] [--connections 1..64]"
                     " [--in-flight 1..256] [--seconds 0..60] [--request read_words_2|"
                     "read_words_125]\n",
                     argv[0]);
        return 2;
    }
    in_addr address{};
    if (inet_pton(AF_INET, options.address.c_str(), &address) != 1
        || (ntohl(address.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "only loopback addresses (127.0.0.0/8) are measured\n");
        return 2;
    }
    int quantity = 0;
    if (options.request == "read_words_2")
        quantity = 2;
    else if (options.request == "read_words_125")
        quantity = 125;
    else {
        std::fprintf(stderr, "unknown request %s\n", options.request.c_str());
        return 2;
    }
    const QByteArray request =
        benchframes::frame(benchframes::requestBytes(1, 3, 0, static_cast<unsigned>(quantity)));
    const size_t replyLength = static_cast<size_t>(4 * quantity + 11);

    std::vector<Connection> connections(static_cast<size_t>(options.connections));
    for (Connection &c : connections) {
        c.fd = connectTo(address, options.port);
        if (c.fd < 0) {
            std::fprintf(stderr, "cannot connect to %s:%d: %s\n", options.address.c_str(),
                         options.port, std::strerror(errno));
            return 1;
        }
        for (int i = 0; i < options.inFlight; ++i)
            queueRequest(c, request);
    }

    Totals totals;
    const Clock::time_point start = Clock::now();
    const Clock::time_point stopSending = start
        + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options.seconds));
    const Clock::time_point giveUp = stopSending + std::chrono::seconds(2);
    Clock::time_point lastReply = start;
    std::vector<pollfd> polls(connections.size());
    char buffer[65536];
    for (;;) {
        const Clock::time_point now = Clock::now();
        bool outstanding = false;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection &c = connections[i];
            if (!flush(c)) {
                std::fprintf(stderr, "send failed: %s\n", std::strerror(errno));
                return 1;
            }
            outstanding = outstanding || !c.sent.empty();
            polls[i] = {c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0};
        }
        if (!outstanding || now >= giveUp)
            break;
        if (poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        const bool sending = Clock::now() < stopSending;
        for (size_t i = 0; i < connections.size(); ++i) {
            if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            Connection &c = connections[i];
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) {
                std::fprintf(stderr, "the host closed a connection\n");
                return 1;
            }
            if (n < 0)
                continue;
            c.in.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = c.in.find("\r\n")) != std::string::npos) {
                const size_t length = end + 2;
                const Clock::time_point arrived = Clock::now();
                if (c.sent.empty() || c.in[0] != ':' || length != replyLength)
                    ++totals.badReplies;
                if (!c.sent.empty()) {
                    const double roundTrip =
                        std::chrono::duration<double>(arrived - c.sent.front()).count();
                    totals.roundTripSeconds += roundTrip;
                    if (roundTrip > totals.longestRoundTrip)
                        totals.longestRoundTrip = roundTrip;
                    c.sent.pop_front();
                }
                ++totals.replies;
                lastReply = arrived;
                c.in.erase(0, length);
                if (sending)
                    queueRequest(c, request);
            }
        }
    }
    long unanswered = 0;
    for (Connection &c : connections) {
        unanswered += static_cast<long>(c.sent.size());
        close(c.fd);
    }

    const double elapsed = std::chrono::duration<double>(lastReply - start).count();
    const double replies = static_cast<double>(totals.replies);
    std::printf("%s, %d connection(s) x %d in flight: %ld replies in %.2f s = %.0f requests/s,"
                " mean round trip %.1f us, longest %.1f us",
                options.request.c_str(), options.connections, options.inFlight, totals.replies,
                elapsed, elapsed > 0 ? replies / elapsed : 0.0,
                replies > 0 ? 1e6 * totals.roundTripSeconds / replies : 0.0,
                1e6 * totals.longestRoundTrip);
    if (totals.badReplies > 0 || unanswered > 0)
        std::printf(", %ld wrong replies, %ld unanswered", totals.badReplies, unanswered);
    std::printf("\n");
    return totals.badReplies > 0 || unanswered > 0 ? 1 : 0;
}
