// A Modbus master for throughput figures: it keeps several requests in
// flight on each of several TCP connections to a server on this machine,
// sends a new request for every reply, and prints how many requests per
// second were answered. It speaks Modbus ASCII framed over TCP (the host
// program) or Modbus TCP (a libmodbus server, the peer the host is compared
// with), with the same requests: plain POSIX sockets, so that the master
// costs little next to the server it measures.
//
//   tcp_load --port P [--address 127.0.0.1] [--connections 4] [--in-flight 8]
//            [--seconds 3] [--request read_words_2 | read_words_125]
//            [--protocol ascii | tcp] [--check-values]
//
// It prints the requests per second and the round trips: mean, longest,
// and the median (p50) and 99th percentile (p99).
//
// Every reply is checked: its length, station (unit), function code and byte
// count, and with Modbus TCP that it carries its request's transaction
// number. With --check-values the master first writes a pattern into the
// words it reads (function code 16) and every reply must carry exactly those
// values. Only loopback addresses are accepted. The run is bounded in time;
// replies still outstanding when it ends are waited for at most two seconds.
#include "support/frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

constexpr unsigned STATION = 1;
constexpr unsigned FC_READ_WORDS = 3;
constexpr unsigned FC_WRITE_WORDS = 16;
constexpr size_t MBAP_LENGTH = 7;  // transaction, protocol, length, unit

struct Options {
    std::string address = "127.0.0.1";
    int port = 0;
    int connections = 4;
    int inFlight = 8;
    double seconds = 3.0;
    std::string request = "read_words_2";
    bool modbusTcp = false;  // --protocol tcp
    bool checkValues = false;
};

struct Pending {
    Clock::time_point sent;
    uint16_t transaction;
};

struct Connection {
    int fd = -1;
    std::string out;           // bytes still to be written
    std::string in;            // bytes received, not yet a whole reply
    std::deque<Pending> sent;  // each request in flight
    uint16_t nextTransaction = 1;
};

struct Totals {
    long replies = 0;
    long badReplies = 0;
    double roundTripSeconds = 0;
    double longestRoundTrip = 0;
    std::vector<double> roundTrips;  // every one, for the percentiles
};

// The p-th percentile (0 to 1) of the values, nearest rank; 0 for none.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const size_t rank = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<long>(rank), values.end());
    return values[rank];
}

// The words the master reads, and with --check-values the values it wrote
// there first.
struct Words {
    unsigned quantity = 0;
    bool known = false;
    std::vector<unsigned char> data;  // 2 * quantity bytes, high byte first
};

std::string text(const std::vector<unsigned char> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

void appendWord(std::vector<unsigned char> &bytes, unsigned value)
{
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value & 0xFF));
}

// The bytes of one message in either framing: Modbus ASCII, or the MBAP
// header (transaction number, protocol 0, length, unit) and the PDU.
std::string framed(const Options &options, const std::vector<unsigned char> &message,
                   uint16_t transaction)
{
    if (!options.modbusTcp)
        return frames::frameOfBytes(message);
    std::vector<unsigned char> adu;
    appendWord(adu, transaction);
    appendWord(adu, 0);
    appendWord(adu, static_cast<unsigned>(message.size()));
    adu.insert(adu.end(), message.begin(), message.end());
    return text(adu);
}

// The length of the reply at the start of `in`, 0 while it is incomplete.
size_t completeReply(const Options &options, const std::string &in)
{
    if (!options.modbusTcp) {
        const size_t end = in.find("\r\n");
        return end == std::string::npos ? 0 : end + 2;
    }
    if (in.size() < MBAP_LENGTH)
        return 0;
    const size_t length = MBAP_LENGTH - 1
        + (static_cast<unsigned char>(in[4]) << 8 | static_cast<unsigned char>(in[5]));
    return in.size() >= length ? length : 0;
}

// The read reply due for every request, with transaction number 0: all of
// it when the values are known, else everything up to the values (station or
// unit, function code, byte count), which is all the check compares.
std::string expectedReply(const Options &options, const Words &words)
{
    std::vector<unsigned char> message{static_cast<unsigned char>(STATION), FC_READ_WORDS,
                                       static_cast<unsigned char>(2 * words.quantity)};
    if (words.known)
        message.insert(message.end(), words.data.begin(), words.data.end());
    else
        message.resize(message.size() + 2 * words.quantity);
    return framed(options, message, 0);
}

// Sets the transaction number of a Modbus TCP message.
void setTransaction(std::string &adu, uint16_t transaction)
{
    adu[0] = static_cast<char>(transaction >> 8);
    adu[1] = static_cast<char>(transaction & 0xFF);
}

bool replyIsRight(const Options &options, const Words &words, const char *reply, size_t length,
                  std::string &due, uint16_t transaction)
{
    if (length != due.size())
        return false;
    if (options.modbusTcp)
        setTransaction(due, transaction);
    if (words.known)
        return due.compare(0, length, reply, length) == 0;
    // Modbus ASCII: ":", station, function code, byte count (7 characters),
    // then CR LF at the end; Modbus TCP: the MBAP header, function code and
    // byte count.
    const size_t fixed = options.modbusTcp ? MBAP_LENGTH + 2 : 7;
    return due.compare(0, fixed, reply, fixed) == 0
        && (options.modbusTcp || (reply[length - 2] == '\r' && reply[length - 1] == '\n'));
}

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
        else if (arg == "--protocol" && hasValue) {
            const std::string protocol = argv[++i];
            if (protocol != "ascii" && protocol != "tcp")
                return false;
            options.modbusTcp = protocol == "tcp";
        } else if (arg == "--check-values")
            options.checkValues = true;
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

// Writes the pattern into the words to be read, before anything is timed,
// and waits at most two seconds for the write's reply.
bool writePattern(const Options &options, Connection &c, Words &words)
{
    std::vector<unsigned char> message =
        frames::requestBytes(STATION, FC_WRITE_WORDS, 0, words.quantity);
    const std::vector<unsigned char> replyMessage = message;
    message.push_back(static_cast<unsigned char>(2 * words.quantity));
    words.data.clear();
    for (unsigned i = 0; i < words.quantity; ++i)
        appendWord(words.data, (0xA55Au ^ (0x0123u * (i + 1))) & 0xFFFF);
    message.insert(message.end(), words.data.begin(), words.data.end());
    const uint16_t transaction = c.nextTransaction++;
    c.out = framed(options, message, transaction);
    const std::string due = framed(options, replyMessage, transaction);
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(2);
    char buffer[4096];
    while (Clock::now() < giveUp && c.in.size() < due.size()) {
        if (!flush(c))
            return false;
        pollfd p{c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0)
            continue;
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        c.in.append(buffer, static_cast<size_t>(n));
    }
    const bool right = c.in == due;
    c.in.clear();
    words.known = right;
    return right;
}

// Queues the read request, with the connection's next transaction number in
// Modbus TCP.
void queueRequest(const Options &options, Connection &c, std::string &request)
{
    const uint16_t transaction = c.nextTransaction++;
    if (options.modbusTcp)
        setTransaction(request, transaction);
    c.out += request;
    c.sent.push_back({Clock::now(), transaction});
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --port P [--address 127.x.x.x] [--connections 1..64]"
                     " [--in-flight 1..256] [--seconds 0..60] [--request read_words_2|"
                     "read_words_125] [--protocol ascii|tcp] [--check-values]\n",
                     argv[0]);
        return 2;
    }
    in_addr address{};
    if (inet_pton(AF_INET, options.address.c_str(), &address) != 1
        || (ntohl(address.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "only loopback addresses (127.0.0.0/8) are measured\n");
        return 2;
    }
    Words words;
    if (options.request == "read_words_2")
        words.quantity = 2;
    else if (options.request == "read_words_125")
        words.quantity = 125;
    else {
        std::fprintf(stderr, "unknown request %s\n", options.request.c_str());
        return 2;
    }
    std::string request =
        framed(options, frames::requestBytes(STATION, FC_READ_WORDS, 0, words.quantity), 0);

    std::vector<Connection> connections(static_cast<size_t>(options.connections));
    for (Connection &c : connections) {
        c.fd = connectTo(address, options.port);
        if (c.fd < 0) {
            std::fprintf(stderr, "cannot connect to %s:%d: %s\n", options.address.c_str(),
                         options.port, std::strerror(errno));
            return 1;
        }
    }
    if (options.checkValues && !writePattern(options, connections.front(), words)) {
        std::fprintf(stderr, "the write of the values to check was not answered as due\n");
        return 1;
    }
    std::string due = expectedReply(options, words);
    for (Connection &c : connections) {
        for (int i = 0; i < options.inFlight; ++i)
            queueRequest(options, c, request);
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
                std::fprintf(stderr, "the server closed a connection\n");
                return 1;
            }
            if (n < 0)
                continue;
            c.in.append(buffer, static_cast<size_t>(n));
            size_t length;
            while ((length = completeReply(options, c.in)) > 0) {
                const Clock::time_point arrived = Clock::now();
                if (c.sent.empty()) {
                    ++totals.badReplies;
                } else {
                    const Pending &pending = c.sent.front();
                    if (!replyIsRight(options, words, c.in.data(), length, due,
                                      pending.transaction))
                        ++totals.badReplies;
                    const double roundTrip =
                        std::chrono::duration<double>(arrived - pending.sent).count();
                    totals.roundTripSeconds += roundTrip;
                    totals.roundTrips.push_back(roundTrip);
                    if (roundTrip > totals.longestRoundTrip)
                        totals.longestRoundTrip = roundTrip;
                    c.sent.pop_front();
                }
                ++totals.replies;
                lastReply = arrived;
                c.in.erase(0, length);
                if (sending)
                    queueRequest(options, c, request);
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
    std::printf(
        "%s%s, %d connection(s) x %d in flight: %ld replies in %.2f s = %.0f requests/s,"
        " mean round trip %.1f us, longest %.1f us, p50 %.1f us, p99 %.1f us",
        options.request.c_str(), options.modbusTcp ? " (Modbus TCP)" : "", options.connections,
        options.inFlight, totals.replies, elapsed, elapsed > 0 ? replies / elapsed : 0.0,
        replies > 0 ? 1e6 * totals.roundTripSeconds / replies : 0.0, 1e6 * totals.longestRoundTrip,
        1e6 * percentile(totals.roundTrips, 0.5), 1e6 * percentile(totals.roundTrips, 0.99));
    if (totals.badReplies > 0 || unanswered > 0)
        std::printf(", %ld wrong replies, %ld unanswered", totals.badReplies, unanswered);
    std::printf("\n");
    return totals.badReplies > 0 || unanswered > 0 ? 1 : 0;
}
