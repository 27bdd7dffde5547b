// The live web page (--http): one page, compiled in as Qt resources, and a
// small JSON and server-sent-events API over LB, LW, the masters, the
// counters and the trace. cpp-httplib serves it from its own threads; they
// read LB and LW only under the memory mutex, and the page's writes are
// carried out on the event-loop thread, through the panel's value-change
// path, as a master's writes are.
#ifndef MAS_HOST_WEB_WEB_PAGE_H
#define MAS_HOST_WEB_WEB_PAGE_H

#include <QString>

#include <memory>

class MemoryImage;
class Panel;
class Trace;
struct Counters;

class WebPage {
public:
    WebPage(Panel &panel, MemoryImage &memory, const Counters &counters, Trace &trace);
    ~WebPage();
    WebPage(const WebPage &) = delete;
    WebPage &operator=(const WebPage &) = delete;

    // Serves the page on host:port (port 0: a free port) from now on; writes
    // from the page only when `writes`. On failure returns false with a
    // message naming the address.
    bool start(const QString &host, int port, bool writes, QString *error);
    // "http://127.0.0.1:8080/", with the port in use.
    QString url() const;
    // The port the page is served on.
    int port() const;
    // Whether host is a loopback address ("localhost" counts as one).
    static bool isLoopback(const QString &host);
    // The most descriptors the page's connections hold at once.
    static int descriptorsAtMost();
    // Ends the streams and the server's threads; called before the panel
    // and the memory go away.
    void stop();

private:
    class Server;
    std::unique_ptr<Server> server_;
};

#endif  // MAS_HOST_WEB_WEB_PAGE_H
