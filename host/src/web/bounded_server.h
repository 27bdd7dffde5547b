// The web page's server: cpp-httplib's routing behind a front door of our
// own. One thread waits on every connection at once (poll) and reads each
// request within the bounds of request_check, by a deadline for the whole
// request; only a complete request is handed to a worker thread, which runs
// cpp-httplib's request handling on the bytes read and writes the answer.
// So a slow or silent client holds no worker, no client makes the program
// hold more than one request's bytes, and one address cannot take every
// connection. cpp-httplib reads a connection itself with no bound on the
// number of header lines or a chunked body's size, and its worker waits on a
// client for as long as bytes keep coming: it is never given a socket to read.
//
// When a newcomer finds the connections of its address, or all of them,
// taken, the connection holding the oldest incomplete request gives way (it
// is answered 408): slow or silent clients, however many and however often
// they come back, cannot keep a request out that comes whole, since each
// turn reads what has come before it lets newcomers in. A newcomer with no connection to give way is
// read still, and refused (503) once its request is in, so that it sees the
// refusal rather than a reset. Such refused connections, and those being
// drained after an answer, count apart, at most MAX_CLOSING of them.
// At the open-file limit the listener pauses (see descriptors.h).
//
// This reaches into cpp-httplib's Server (process_request, svr_sock_): the
// build accepts only the version it was written against (web.cmake).
#ifndef MAS_HOST_WEB_BOUNDED_SERVER_H
#define MAS_HOST_WEB_BOUNDED_SERVER_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace web {

constexpr int REQUEST_DEADLINE_MS = 10000;  // the whole request, from the connection's start
constexpr int MAX_CONNECTIONS = 256;        // open at once, being read or served
constexpr int MAX_CONNECTIONS_PER_ADDRESS = 16;
constexpr int WRITE_TIMEOUT_MS = 5000;  // a client that takes none of an answer for so long is left
constexpr int MAX_CLOSING = 64;         // refused or answered connections being drained

class BoundedServer : public httplib::Server {
public:
    static constexpr int DESCRIPTORS_AT_MOST = MAX_CONNECTIONS + MAX_CLOSING + 2;

    explicit BoundedServer(int workers);
    ~BoundedServer() override;
    BoundedServer(const BoundedServer &) = delete;
    BoundedServer &operator=(const BoundedServer &) = delete;

    // Binds host (an IP address) and port, 0 for a free one. Returns the port
    // bound, or -1 with errno set.
    int open(const std::string &host, int port);
    // Serves from now on, on threads of its own; notice gets the lines the
    // server has to say (on its own thread).
    void run(std::function<void(const std::string &)> notice);
    // Closes every connection and ends the threads.
    void close();

    // The connection whose request the calling thread serves (a handler
    // runs on it), or -1.
    static int servedConnection();

private:
    struct Connection;
    void loop();
    void accept();
    // Takes a place for a newcomer from `address`, making the oldest
    // incomplete request give way if need be; false with *why when none.
    bool admit(const std::string &address, std::string *why);
    void read(Connection &c);
    void refuse(Connection &c, int status, const std::string &reason);
    void serve(int fd, const std::string &request, const std::string &address, int port);
    // Closes a connection, and gives its place back when it held one: the
    // one way a connection ends.
    void closeConnection(int fd, const std::string &address, bool counted);
    void finish(Connection &c);
    void givePlaceBack(const std::string &address);  // with countLock_ held
    // Closes the oldest connections being refused or drained while there are
    // MAX_CLOSING or more.
    void boundClosing();

    const int workers_;
    int listen_ = -1;
    int wake_ = -1;  // an eventfd: close() wakes the loop with it
    std::atomic<bool> closing_{false};
    std::thread thread_;
    std::unique_ptr<httplib::ThreadPool> pool_;
    std::map<int, std::unique_ptr<Connection>> reading_;  // the loop's thread only
    std::function<void(const std::string &)> notice_;
    std::chrono::steady_clock::time_point acceptAgain_;  // accepting paused until then
    bool acceptPaused_ = false;  // said once until a connection is accepted again
    std::uint64_t turn_ = 0;     // the loop's turns: requests read come before accepts
    std::mutex countLock_;       // the counts below, from the loop and the workers
    int open_ = 0;
    std::map<std::string, int> perAddress_;
};

}  // namespace web

#endif  // MAS_HOST_WEB_BOUNDED_SERVER_H
