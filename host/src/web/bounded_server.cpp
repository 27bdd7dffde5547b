/*
 * Takes each connection through two stages: one poll thread accepts it and collects the whole
 * request under a deadline, then a worker from a pool runs cpp-httplib on the bytes and writes the
 * answer, so a slow sender occupies no worker. The order of use is open(), run(), close(). The
 * connections being read belong to the poll thread alone; the counts of open connections are
 * shared with the workers and guarded by countLock_. A descriptor has one owner at a time, and
 * whoever closes a counted one also calls release().
 */
#include "web/bounded_server.h"

#include "web/request_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// After a refusal the connection is read a little longer, its bytes dropped,
// before it is closed: a close with unread bytes resets the connection, and
// the client might not see the answer.
constexpr int DRAIN_MS = 1000;
constexpr std::size_t MAX_DRAIN = 256 * 1024;
// Bounds one accept() call, so that a burst of newcomers cannot hold up the connections already
// being read. The rest stay in the system's queue, and the next poll reports them again.
constexpr int ACCEPTS_PER_TURN = 64;
constexpr std::size_t READ_SIZE = 16 * 1024;

const char *statusText(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    }
    return "Error";
}

// An answer of the front door itself, as the page's refusals are: {"error": ...}.
std::string answer(int status, const std::string &reason)
{
    std::string body = "{\"error\":\"";
    for (char c : reason) {
        if (c == '"' || c == '\\')
            body += '\\';
        body += c;
    }
    body += "\"}";
    // The length is taken after the escaping: the reason busy gives {"error":"busy"} and a
    // Content-Length of 16.
    return "HTTP/1.1 " + std::to_string(status) + " " + statusText(status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// The text written here is also the key under which connections are counted per address. A family
// other than IPv6 is read as IPv4.
void addressOf(const sockaddr_storage &address, std::string *ip, int *port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        *port = ntohs(in6.sin6_port);
    } else {
        const auto &in4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        *port = ntohs(in4.sin_port);
    }
    *ip = text;
}

void sendSome(int fd, const std::string &bytes)
{
    // The socket's buffer takes an answer this short: what does not fit is
    // for a client that reads nothing, and is dropped.
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A request read in full by the front door, as cpp-httplib reads a
// connection; its answer is written to the socket, each write waiting at
// most WRITE_TIMEOUT_MS for the client to take some.
class RequestStream : public httplib::Stream {
public:
    // The request and address are kept by reference, so both must outlive the stream; serve()
    // holds them as long as it runs.
    RequestStream(int fd, const std::string &request, const std::string &address, int port)
        : fd_(fd), request_(request), address_(address), port_(port)
    {
    }

    bool is_readable() const override { return at_ < request_.size(); }

    // A client that has closed its side is gone, as cpp-httplib has it: a
    // page's stream ends at its next update, whether or not the closed
    // socket still takes bytes.
    bool is_writable() const override { return wait(POLLOUT, WRITE_TIMEOUT_MS); }

    // Past the end this returns 0, which a reader takes as the end of the stream. With 2 bytes
    // left, a read of 4 gives 2 and the next one gives 0.
    ssize_t read(char *ptr, size_t size) override
    {
        const size_t n = std::min(size, request_.size() - at_);
        std::memcpy(ptr, request_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        // Asks for no events and does not wait: this only finds out whether the client has closed
        // its side, before anything is sent to it.
        if (!wait(0, 0))
            return -1;
        // The socket is non-blocking, so send() may take only part, and the count returned can be
        // less than size. Only a full buffer leads to a wait, after which the send is tried again.
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !is_writable())
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        // The address noted at accept is given, since the system no longer tells it once the
        // connection is gone.
        ip = address_;
        port = port_;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &size) == 0)
            addressOf(local, &ip, &port);
    }

    socket_t socket() const override { return fd_; }

private:
    // Waits up to ms for the events; false once the client has closed its side.
    bool wait(short events, int ms) const
    {
        // POLLRDHUP is reported only when asked for; POLLHUP and POLLERR come in any case.
        pollfd p{fd_, static_cast<short>(events | POLLRDHUP), 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return false;
        // After a timeout revents is 0, so a wait for an event fails, while the plain check with
        // no events succeeds.
        return events == 0 || (p.revents & events) != 0;
    }

    const int fd_;
    const std::string &request_;
    size_t at_ = 0;
    const std::string &address_;
    const int port_;
};

}  // namespace

// A connection whose request is still being read, or which is being drained after a refusal. An fd
// of -1 marks it as closed or handed to a worker; loop() erases it at the end of the same turn.
struct BoundedServer::Connection {
    int fd = -1;
    std::string address;
    int port = 0;
    // Set at accept and moved only by refuse(). Arriving bytes do not extend it, so sending a byte
    // now and then gains a client no time.
    Clock::time_point deadline;
    std::string bytes;
    bool continued = false;  // "100 Continue" sent
    bool draining = false;   // answered: what still comes is dropped until the deadline
    std::size_t drained = 0;
};

BoundedServer::BoundedServer(int workers) : workers_(workers) {}

BoundedServer::~BoundedServer() { close(); }

// Returns the port bound, which for port 0 is the one the system chose, or -1 with errno set. The
// host must be a numeric address; names are not looked up and give EINVAL.
int BoundedServer::open(const std::string &host, int port)
{
    sockaddr_storage address{};
    socklen_t size = 0;
    auto &in4 = reinterpret_cast<sockaddr_in &>(address);
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
    if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(static_cast<uint16_t>(port));
        size = sizeof in4;
    } else if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof in6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 wildcard address from taking the same port for IPv4 as well.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::listen(fd, SOMAXCONN) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        // close() may change errno, and the caller is to see why the bind, listen or getsockname
        // failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    listen_ = fd;
    std::string ip;
    int bound = 0;
    addressOf(address, &ip, &bound);
    return bound;
}

void BoundedServer::run()
{
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // cpp-httplib ends a stream's answer once its server socket is gone.
    svr_sock_ = listen_;
    // The eventfd and the pool must exist before the thread starts: loop() polls the one and
    // read() queues work on the other.
    pool_.reset(new httplib::ThreadPool(static_cast<size_t>(workers_)));
    thread_ = std::thread([this]() { loop(); });
}

void BoundedServer::close()
{
    // Without a running thread only the listening socket can be open. A second close() also ends
    // here, with listen_ already -1.
    if (!thread_.joinable()) {
        if (listen_ >= 0)
            ::close(listen_);
        listen_ = -1;
        return;
    }
    // Set before the eventfd is written, so that the woken thread finds it true and leaves its
    // loop.
    closing_ = true;
    svr_sock_ = INVALID_SOCKET;
    const uint64_t one = 1;
    // Wakes the poll thread, which waits on the eventfd beside the sockets.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {}
    thread_.join();
    // Only after the join, as the poll thread could otherwise still queue a request. Requests
    // still queued are run by the pool, and serve() then just closes them.
    pool_->shutdown();
    ::close(wake_);
    ::close(listen_);
    listen_ = -1;
}

void BoundedServer::loop()
{
    std::vector<pollfd> polled;
    // Runs parallel to polled, shifted by the two fixed entries: order[i] belongs to polled[i +
    // 2]. Connections accepted during the turn are not in it and are first polled in the next one.
    std::vector<Connection *> order;
    while (!closing_) {
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        polled.assign({{wake_, POLLIN, 0}, {listen_, POLLIN, 0}});
        order.clear();
        for (auto &entry : reading_) {
            Connection &c = *entry.second;
            polled.push_back({c.fd, POLLIN, 0});
            order.push_back(&c);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            // The cast cuts off fractions, so one is added to avoid waking just before the
            // deadline and spinning: 2.4 ms left gives 2 and a wait of 3. A deadline already past
            // gives 0.
            const int ms = static_cast<int>(std::max<decltype(left)>(0, left + 1));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            break;
        if (closing_)
            break;
        if (polled[1].revents & POLLIN)
            accept();
        // Hang-ups and errors count as well as data: the recv() in read() then tells what
        // happened.
        for (size_t i = 0; i < order.size(); ++i) {
            if (polled[i + 2].revents != 0)
                read(*order[i]);
        }
        const Clock::time_point later = Clock::now();
        for (Connection *c : order) {
            // Skips those that read() has just closed or handed on. A late request is refused,
            // which starts its drain with a new deadline; a drain that runs out is closed here.
            if (c->fd >= 0 && later >= c->deadline) {
                if (c->draining) {
                    ::close(c->fd);
                    release(c->address);
                    c->fd = -1;
                } else {
                    refuse(*c, 408,
                           "the request did not arrive within "
                               + std::to_string(REQUEST_DEADLINE_MS / 1000) + " s");
                }
            }
        }
        // Must be done before the next accept(): the system reuses descriptor numbers, and
        // reading_ is keyed by them.
        for (auto it = reading_.begin(); it != reading_.end();)
            it = it->second->fd < 0 ? reading_.erase(it) : std::next(it);
    }
    for (auto &entry : reading_) {
        ::close(entry.second->fd);
        release(entry.second->address);
    }
    reading_.clear();
}

void BoundedServer::accept()
{
    for (int turn = 0; turn < ACCEPTS_PER_TURN; ++turn) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::unique_ptr<Connection> c(new Connection);
        c->fd = fd;
        addressOf(peer, &c->address, &c->port);
        std::string refusal;
        {
            std::lock_guard<std::mutex> hold(countLock_);
            // Creates an entry of 0 for a new address; it is erased below if the connection is
            // refused, so that the map holds only addresses with open connections.
            int &mine = perAddress_[c->address];
            if (open_ >= MAX_CONNECTIONS) {
                refusal = std::to_string(MAX_CONNECTIONS)
                    + " connections to the page are open already, the most it serves";
            } else if (mine >= MAX_CONNECTIONS_PER_ADDRESS) {
                refusal = std::to_string(MAX_CONNECTIONS_PER_ADDRESS) + " connections from "
                    + c->address + " are open already, the most one address may have";
            } else {
                ++open_;
                ++mine;
            }
            if (mine == 0)
                perAddress_.erase(c->address);
        }
        // A connection refused here was never counted, so it is closed without release().
        if (!refusal.empty()) {
            sendSome(fd, answer(503, refusal));
            ::close(fd);
            continue;
        }
        c->deadline = Clock::now() + std::chrono::milliseconds(REQUEST_DEADLINE_MS);
        reading_[fd] = std::move(c);
    }
}

void BoundedServer::read(Connection &c)
{
    char buffer[READ_SIZE];
    if (c.draining) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0)
            c.drained += static_cast<std::size_t>(n);
        // Ends the drain early when the client closes, the connection fails or too much has come;
        // otherwise loop() ends it at the deadline.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || c.drained > MAX_DRAIN) {
            ::close(c.fd);
            release(c.address);
            c.fd = -1;
        }
        return;
    }
    // Never more than the largest request allowed: the check refuses first.
    const std::size_t room = std::min(sizeof buffer, MAX_REQUEST + 1 - c.bytes.size());
    const ssize_t n = ::recv(c.fd, buffer, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {  // gone before its request was complete
        ::close(c.fd);
        release(c.address);
        c.fd = -1;
        return;
    }
    c.bytes.append(buffer, static_cast<std::size_t>(n));
    const RequestCheck check = checkRequest(c.bytes);
    switch (check.outcome) {
    case RequestCheck::Incomplete:
        // Such a client holds its body back until told to go on; the flag keeps the reply from
        // being repeated at each further read.
        if (check.expectsContinue && !c.continued) {
            sendSome(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
            c.continued = true;
        }
        return;
    case RequestCheck::Refused:
        refuse(c, check.status, check.reason);
        return;
    case RequestCheck::Complete:
        break;
    }
    // Drops whatever came after the request: a connection serves one request and is then closed.
    c.bytes.resize(check.length);
    const int fd = c.fd;
    const std::string request = std::move(c.bytes);
    const std::string address = c.address;
    const int port = c.port;
    c.fd = -1;  // the worker's now
    // The lambda keeps its own copies, since the Connection is erased at the end of this turn,
    // perhaps before a worker is free.
    pool_->enqueue([this, fd, request, address, port]() { serve(fd, request, address, port); });
}

void BoundedServer::refuse(Connection &c, int status, const std::string &reason)
{
    sendSome(c.fd, answer(status, reason));
    ::shutdown(c.fd, SHUT_WR);
    // The swap gives the memory back at once, which clear() need not do.
    std::string().swap(c.bytes);
    c.draining = true;
    c.deadline = Clock::now() + std::chrono::milliseconds(DRAIN_MS);
}

// Runs on a worker thread and owns fd: it is closed and its place released whether or not the
// request was answered.
void BoundedServer::serve(int fd, const std::string &request, const std::string &address, int port)
{
    if (!closing_) {
        RequestStream stream(fd, request, address, port);
        bool closed = false;
        // The true tells cpp-httplib to close after this answer rather than keep the connection
        // alive.
        process_request(stream, true, closed, nullptr);
    }
    ::close(fd);
    release(address);
}

// Called from the poll thread and from the workers, once for each connection that accept()
// counted; a second call would free a place still in use.
void BoundedServer::release(const std::string &address)
{
    std::lock_guard<std::mutex> hold(countLock_);
    --open_;
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second <= 0)
        perAddress_.erase(it);
}

}  // namespace web
