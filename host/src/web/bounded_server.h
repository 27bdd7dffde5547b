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
#ifndef MAS_HOST_WEB_BOUNDED_SERVER_H
#define MAS_HOST_WEB_BOUNDED_SERVER_H

#include <httplib.h>

#include <atomic>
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

class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(int workers);
    ~BoundedServer() override;
    BoundedServer(const BoundedServer &) = delete;
    BoundedServer &operator=(const BoundedServer &) = delete;

    // Binds host (an IP address) and port, 0 for a free one. Returns the port
    // bound, or -1 with errno set.
    int open(const std::string &host, int port);
    // Serves from now on, on threads of its own.
    void run();
    // Closes every connection and ends the threads.
    void close();

private:
    struct Connection;
    void loop();
    void accept();
    void read(Connection &c);
    void refuse(Connection &c, int status, const std::string &reason);
    void serve(int fd, const std::string &request, const std::string &address, int port);
    void release(const std::string &address);

    const int workers_;
    int listen_ = -1;
    int wake_ = -1;  // an eventfd: close() wakes the loop with it
    std::atomic<bool> closing_{false};
    std::thread thread_;
    std::unique_ptr<httplib::ThreadPool> pool_;
    std::map<int, std::unique_ptr<Connection>> reading_;  // the loop's thread only
    std::mutex countLock_;  // the counts below, from the loop and the workers
    int open_ = 0;
    std::map<std::string, int> perAddress_;
};

}  // namespace web

#endif  // MAS_HOST_WEB_BOUNDED_SERVER_H
