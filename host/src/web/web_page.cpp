#include "web/web_page.h"

#include "counters.h"
#include "memory_image.h"
#include "panel.h"
#include "port_use.h"
#include "trace.h"
#include "web/bounded_server.h"
#include "web/client_room.h"
#include "web/live_view.h"
#include "web/request_check.h"
#include "web/web_requests.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>

namespace {

constexpr int UPDATE_PERIOD_MS = 100;       // at most 10 updates a second
constexpr int KEEP_ALIVE_PERIOD_MS = 2000;  // a comment on a quiet stream finds a gone page
constexpr int MAX_STREAMS = 8;
// A stream whose client has taken nothing but its last update for this long
// gives its place to a new page when every place is taken.
constexpr qint64 UNREAD_GIVES_WAY_MS = 3000;
// What a client elsewhere that reads may seem to leave untaken beyond the
// last update: its window is told in steps (see client_room.h).
constexpr long UNREAD_SLACK = 512;
// A stream holds its worker for as long as its page is open, so with all 8 streams taken 4 threads
// are left for everything else.
constexpr int SERVER_THREADS = MAX_STREAMS + 4;  // streams never starve the other requests
constexpr int WRITE_WAIT_MS = 5000;
constexpr int WRITE_SLICE_MS = 50;
constexpr int WRITE_POLL_MS = 10;  // how soon the event loop takes a write from the page

const char JSON[] = "application/json";

std::string utf8(const QString &text) { return text.toStdString(); }
QString fromStd(const std::string &text) { return QString::fromStdString(text); }

std::string json(const QJsonObject &object)
{
    // Compact output is a single line, and line breaks inside strings are escaped. nextEvent()
    // depends on that: a raw line break would cut the event's data line short.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The body set here also keeps the error handler in routes() from replacing the message; for a
// status of 404 it replaces it all the same.
void fail(httplib::Response &res, int status, const QString &message)
{
    res.status = status;
    res.set_content(json({{QStringLiteral("error"), message}}), JSON);
}

QJsonArray toJson(const std::vector<int> &values)
{
    QJsonArray array;
    for (int v : values)
        array.append(v);
    return array;
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The program's local time minus UTC, in seconds: the page shows times as
// the trace prints them, in the program's time zone, wherever it is open.
// Taken on the event-loop thread only (see LiveView).
int utcOffsetS() { return QDateTime::currentDateTime().offsetFromUtc(); }

// "127.0.0.1:8080", "[::1]:8080".
QString endpoint(const QString &host, int port)
{
    // A ':' in the host itself means IPv6, which needs the brackets to set it apart from the port.
    const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(name).arg(port);
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1",
// "[::1]:8080" -> "::1".
QString hostPart(const QString &header)
{
    if (header.startsWith(QLatin1Char('['))) {
        const int close = header.indexOf(QLatin1Char(']'));
        // For "[::1]:8080" close is 4 and mid(1, 3) gives "::1". A bracket that is never closed
        // gives an empty host, which matches no loopback name.
        return close < 0 ? QString() : header.mid(1, close - 1);
    }
    const int colon = header.indexOf(QLatin1Char(':'));
    return colon < 0 ? header : header.left(colon);
}

// One page's stream: its tables and what it has been sent of them.
struct Stream {
    int fd = -1;  // the client's connection
    qint64 since = 0;
    long mostRoom = 0;  // the most room the client has offered
    std::size_t lastEventBytes = 0;
    std::atomic<qint64> lastReadMs{0};  // when it last had taken all but the last update
    std::atomic<bool> holdsPlace{true};
    std::atomic<bool> gaveWay{false};
    std::vector<web::Range> tables;
    // Runs parallel to tables: sent[t][i] is the value last put into an update for entry i of
    // table t. Empty until the first update.
    std::vector<std::vector<int>> sent;
    // The LiveView version and, in traceLine, the newest line number that this page has been
    // given; nextEvent() asks for a snapshot when either has moved.
    quint64 statusVersion = 0;
    int utcOffset = 0;  // as of the last snapshot
    qint64 traceLine = 0;
    bool first = true;
    qint64 lastWrite = 0;
};

}  // namespace

class WebPage::Server {
public:
    Server(Panel &panel, MemoryImage &memory, const Counters &counters, Trace &trace)
        : panel_(panel), memory_(memory), counters_(counters), trace_(trace)
    {
        // The files are read once into memory, so the workers only look them up. One that cannot
        // be opened is left out of the map, and serveAsset() then answers 500 for it.
        for (const char *name : {"index.html", "app.js", "style.css"}) {
            QFile file(QStringLiteral(":/web/") + QLatin1String(name));
            if (file.open(QIODevice::ReadOnly))
                assets_[name] = file.readAll().toStdString();
        }
    }

    // The routes and the trace listener hold `this`, so the threads must have ended and the
    // listener be gone before the members are destroyed.
    ~Server() { stop(); }

    bool start(const QString &host, int port, bool writes, QString *error);
    void stop();
    // The host is shown as it was given to start(), and the port is the one bound, so a start on
    // port 0 yields a usable address.
    QString url() const { return QStringLiteral("http://%1/").arg(endpoint(host_, port_)); }
    int port() const { return port_; }

private:
    void routes();
    bool admitted(const httplib::Request &req, httplib::Response &res) const;
    void serveAsset(const char *name, const char *type, httplib::Response &res) const;
    void values(const httplib::Request &req, httplib::Response &res);
    void status(httplib::Response &res) const;
    void events(const httplib::Request &req, httplib::Response &res);
    bool nextEvent(Stream &stream, std::string *event);
    void write(const httplib::Request &req, httplib::Response &res);
    bool pause(int ms);

    Panel &panel_;
    MemoryImage &memory_;
    const Counters &counters_;
    Trace &trace_;
    LiveView live_;
    QTimer countersTimer_;
    // The page's writes, handed to the event-loop thread, which takes them
    // from the queue on a short timer. (No Qt call crosses the threads: Qt's
    // own code is no part of what a sanitizer checks.)
    struct WriteJob {
        web::WriteRequest request;
        // Set once by runWrites() with the result of storeValues(); write() waits on its future.
        std::promise<int> changed;
    };
    std::mutex jobsLock_;
    // Guarded by jobsLock_. A job found here has not been taken yet; runWrites() or withdraw()
    // removes it, and whichever comes first decides its fate.
    std::deque<std::shared_ptr<WriteJob>> jobs_;
    QTimer writesTimer_;
    void runWrites();
    bool withdraw(const std::shared_ptr<WriteJob> &job);
    std::map<std::string, std::string> assets_;

    web::BoundedServer http_{SERVER_THREADS};
    bool running_ = false;
    QString host_;
    int port_ = 0;
    bool loopback_ = true;
    bool writes_ = false;
    std::atomic<int> streams_{0};
    std::mutex streamsLock_;
    std::vector<std::weak_ptr<Stream>> streamList_;
    void noteReading(Stream &stream, qint64 now);
    std::shared_ptr<Stream> oldestUnread();
    std::atomic<bool> stopping_{false};
    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
};

bool WebPage::Server::start(const QString &host, int port, bool writes, QString *error)
{
    QHostAddress address;
    if (host != QLatin1String("localhost") && !address.setAddress(host)) {
        *error = QStringLiteral("cannot serve the web page on %1: expected an IP address, such "
                                "as 127.0.0.1, or localhost")
                     .arg(host);
        return false;
    }
    host_ = host;
    loopback_ = isLoopback(host);
    writes_ = writes;
    http_.set_payload_max_length(web::MAX_BODY);
    routes();
    const std::string bindHost =
        utf8(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
    port_ = http_.open(bindHost, port);
    if (port_ < 0) {
        const QString where = endpoint(host, port);
        if (errno == EADDRINUSE)
            *error = QStringLiteral("cannot serve the web page on %1: %2; choose another with "
                                    "--http")
                         .arg(where, portInUseText(port, portHolder(port)));
        else
            *error = QStringLiteral("cannot serve the web page on %1: %2")
                         .arg(where, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    panel_.setWatcher(&live_);
    trace_.setListener([this](const QString &line) { live_.traceLine(line); });
    live_.setCounters(counters_);
    live_.setUtcOffset(utcOffsetS());
    QObject::connect(&countersTimer_, &QTimer::timeout, [this]() {
        live_.setCounters(counters_);
        live_.setUtcOffset(utcOffsetS());
    });
    countersTimer_.start(UPDATE_PERIOD_MS);
    if (writes_) {
        QObject::connect(&writesTimer_, &QTimer::timeout, [this]() { runWrites(); });
        writesTimer_.start(WRITE_POLL_MS);
    }
    http_.run([](const std::string &line) { printError(fromStd(line)); });
    running_ = true;
    return true;
}

void WebPage::Server::stop()
{
    // Makes a second call harmless: the destructor calls stop() again after WebPage::stop().
    if (!running_)
        return;
    running_ = false;
    {
        // The flag changes under the lock that pause() waits with. Otherwise a worker could test
        // it, miss the notification before it falls asleep, and sleep out its whole time.
        std::lock_guard<std::mutex> hold(pauseLock_);
        stopping_ = true;
    }
    pauseWake_.notify_all();
    // Called on the event-loop thread, as the timers below require, so runWrites() cannot run
    // meanwhile. A write() still waiting gets out by itself: it sees stopping_ and withdraws its
    // job.
    http_.close();
    countersTimer_.stop();
    writesTimer_.stop();
    jobs_.clear();  // the threads are gone: nobody waits for them
    // After close() no worker reads live_ any more. The listener holds `this` and the watcher is a
    // member, so neither may stay registered once this object is gone.
    trace_.setListener(nullptr);
    panel_.setWatcher(nullptr);
}

void WebPage::Server::runWrites()
{
    std::deque<std::shared_ptr<WriteJob>> jobs;
    {
        // The whole queue is taken in one swap, so the lock is not held while values are stored
        // and a worker can queue its job meanwhile.
        std::lock_guard<std::mutex> hold(jobsLock_);
        jobs.swap(jobs_);
    }
    // set_value() wakes the worker waiting in write(), which answers its page with this result.
    for (const auto &job : jobs)
        job->changed.set_value(web::storeValues(memory_, panel_, job->request));
}

// Takes a job back that the event loop has not taken yet. Once taken it is
// stored whatever the page was told, so a page is told "not written" only for
// a job that never will be: the caller then waits for the one taken.
bool WebPage::Server::withdraw(const std::shared_ptr<WriteJob> &job)
{
    // Search and removal share one lock with the swap in runWrites(), so a job is either still
    // here to be erased or already taken, never both.
    std::lock_guard<std::mutex> hold(jobsLock_);
    const auto queued = std::find(jobs_.begin(), jobs_.end(), job);
    if (queued == jobs_.end())
        return false;
    jobs_.erase(queued);
    return true;
}

// Waits ms, or less when the server stops; false once it stops.
bool WebPage::Server::pause(int ms)
{
    std::unique_lock<std::mutex> hold(pauseLock_);
    // wait_for returns what the predicate gives at the end, true when stopping, hence the
    // negation. The predicate also covers wake-ups without cause: pause(100) then goes on waiting
    // for the rest of its time.
    return !pauseWake_.wait_for(hold, std::chrono::milliseconds(ms),
                                [this]() { return stopping_.load(); });
}

// On a loopback address only requests for a loopback name are served: a web
// site the engineer visits cannot rebind its own name to this port and read
// the page. Writes take JSON only, from this page's own origin, which a form
// or a script of another site cannot send without the browser asking first.
bool WebPage::Server::admitted(const httplib::Request &req, httplib::Response &res) const
{
    if (!loopback_)
        return true;
    // The port is dropped first, so "localhost:8080" is judged as "localhost". A missing Host
    // header gives an empty name, which is refused.
    const QString host = hostPart(fromStd(req.get_header_value("Host")));
    if (host == QLatin1String("localhost") || isLoopback(host))
        return true;
    fail(res, 403,
         QStringLiteral("requests for the host \"%1\" are refused: the page is served "
                        "on a loopback address")
             .arg(host));
    return false;
}

void WebPage::Server::routes()
{
    using httplib::Request;
    using httplib::Response;
    // Runs ahead of every route. Handled ends the request with the 403 that admitted() has filled
    // in; Unhandled passes it on to its route. The two headers are set first, so a refusal carries
    // them too.
    http_.set_pre_routing_handler([this](const Request &req, Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        return admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                  : httplib::Server::HandlerResponse::Handled;
    });
    http_.Get("/", [this](const Request &, Response &res) {
        serveAsset("index.html", "text/html; charset=utf-8", res);
        // The page runs its own script and style files and nothing inline.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; "
                       "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'");
    });
    http_.Get("/app.js", [this](const Request &, Response &res) {
        serveAsset("app.js", "text/javascript; charset=utf-8", res);
    });
    http_.Get("/style.css", [this](const Request &, Response &res) {
        serveAsset("style.css", "text/css; charset=utf-8", res);
    });
    // Browsers ask for this file unprompted; an empty answer spares them the 404.
    http_.Get("/favicon.ico", [](const Request &, Response &res) { res.status = 204; });
    http_.Get("/api/info", [this](const Request &, Response &res) {
        res.set_content(json({{QStringLiteral("writes"), writes_},
                              {QStringLiteral("maxAddress"), MemoryImage::MAX_ADDRESS},
                              {QStringLiteral("maxCount"), web::MAX_WATCH_COUNT},
                              {QStringLiteral("maxTables"), web::MAX_TABLES}}),
                        JSON);
    });
    http_.Get("/api/values", [this](const Request &req, Response &res) { values(req, res); });
    http_.Get("/api/status", [this](const Request &, Response &res) { status(res); });
    http_.Get("/api/events", [this](const Request &req, Response &res) { events(req, res); });
    http_.Post("/api/write", [this](const Request &req, Response &res) { write(req, res); });
    // Gives errors raised by the library the same JSON form as our own. A body that is already
    // there came from fail() and is kept, except for 404, which always gets this message.
    http_.set_error_handler([](const Request &req, Response &res) {
        if (res.status == 404)
            fail(res, 404,
                 QStringLiteral("no such page: %1 %2").arg(fromStd(req.method), fromStd(req.path)));
        else if (res.body.empty())
            fail(res, res.status,
                 QStringLiteral("the request was refused (HTTP %1)").arg(res.status));
    });
    // The exception's text is not passed on to the client.
    http_.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        fail(res, 500, QStringLiteral("the request failed inside the program"));
    });
}

void WebPage::Server::serveAsset(const char *name, const char *type, httplib::Response &res) const
{
    const auto it = assets_.find(name);
    if (it == assets_.end()) {
        fail(res, 500,
             QStringLiteral("the page's file %1 is missing from the program")
                 .arg(QLatin1String(name)));
        return;
    }
    res.set_content(it->second, type);
}

void WebPage::Server::values(const httplib::Request &req, httplib::Response &res)
{
    web::Range range;
    QString error;
    // The parser's own message becomes the answer, and range is used only after it has passed.
    if (!web::parseRange(fromStd(req.get_param_value("area")),
                         fromStd(req.get_param_value("start")),
                         fromStd(req.get_param_value("count")), &range, &error)) {
        fail(res, 400, error);
        return;
    }
    std::vector<int> values;
    web::readRange(memory_, range, &values);
    res.set_content(json({{QStringLiteral("area"), web::areaName(range.area)},
                          {QStringLiteral("start"), range.start},
                          {QStringLiteral("values"), toJson(values)}}),
                    JSON);
}

void WebPage::Server::status(httplib::Response &res) const
{
    // Lines are numbered from 1, so 0 asks for all the trace lines still held.
    const LiveView::Snapshot s = live_.snapshot(0);
    res.set_content(json({{QStringLiteral("now"), static_cast<double>(nowMs())},
                          {QStringLiteral("utcOffset"), s.utcOffset},
                          {QStringLiteral("masters"), s.masters},
                          {QStringLiteral("counters"), s.counters},
                          {QStringLiteral("trace"), s.trace}}),
                    JSON);
}

void WebPage::Server::events(const httplib::Request &req, httplib::Response &res)
{
    auto stream = std::make_shared<Stream>();
    QString error;
    if (!web::parseTables(fromStd(req.get_param_value("tables")), &stream->tables, &error)) {
        fail(res, 400, error);
        return;
    }
    if (++streams_ > MAX_STREAMS) {
        const std::shared_ptr<Stream> unread = oldestUnread();
        if (!unread) {
            --streams_;
            fail(res, 503,
                 QStringLiteral("%1 pages are open already, the most served at once, and "
                                "each reads its updates; close one")
                     .arg(MAX_STREAMS));
            return;
        }
        // Its place is this one's now: it ends at its next turn. (Should it
        // have ended just now, it gave its place back itself.)
        if (unread->holdsPlace.exchange(false)) {
            unread->gaveWay = true;
            --streams_;
        }
    }
    stream->fd = web::BoundedServer::servedConnection();
    // The room before anything is sent: the whole window.
    web::ClientView view;
    if (web::viewClient(stream->fd, &view))
        stream->mostRoom = view.room;
    stream->since = nowMs();
    stream->lastReadMs = stream->since;
    {
        std::lock_guard<std::mutex> hold(streamsLock_);
        streamList_.erase(
            std::remove_if(streamList_.begin(), streamList_.end(),
                           [](const std::weak_ptr<Stream> &s) { return s.expired(); }),
            streamList_.end());
        streamList_.push_back(stream);
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink &sink) {
            if (stopping_ || stream->gaveWay)
                return false;
            std::string event;
            const qint64 now = nowMs();
            if (nextEvent(*stream, &event) || now - stream->lastWrite >= KEEP_ALIVE_PERIOD_MS) {
                if (event.empty())
                    event = ":\n\n";
                if (!sink.write(event.data(), event.size()))
                    return false;
                stream->lastWrite = now;
                stream->lastEventBytes = event.size();
            }
            const bool more = pause(UPDATE_PERIOD_MS);
            noteReading(*stream, nowMs());
            return more;
        },
        [this, stream](bool) {
            if (stream->holdsPlace.exchange(false))
                --streams_;
        });
}

// Whether the client has taken what it was sent, all but the last update
// at most; one the system tells nothing of counts as reading.
void WebPage::Server::noteReading(Stream &stream, qint64 now)
{
    web::ClientView view;
    if (stream.fd < 0 || !web::viewClient(stream.fd, &view)) {
        stream.lastReadMs = now;
        return;
    }
    long unread = view.unread;
    long slack = 0;
    if (!view.local) {
        stream.mostRoom = std::max(stream.mostRoom, view.room);
        unread = stream.mostRoom - view.room;
        slack = UNREAD_SLACK;
    }
    if (unread <= static_cast<long>(stream.lastEventBytes) + slack)
        stream.lastReadMs = now;
}

// The stream open the longest of those whose client has read nothing for
// UNREAD_GIVES_WAY_MS, or none.
std::shared_ptr<Stream> WebPage::Server::oldestUnread()
{
    const qint64 now = nowMs();
    std::shared_ptr<Stream> oldest;
    std::lock_guard<std::mutex> hold(streamsLock_);
    for (const std::weak_ptr<Stream> &entry : streamList_) {
        const std::shared_ptr<Stream> stream = entry.lock();
        if (!stream || !stream->holdsPlace || now - stream->lastReadMs < UNREAD_GIVES_WAY_MS)
            continue;
        if (!oldest || stream->since < oldest->since)
            oldest = stream;
    }
    return oldest;
}

// The next update of a stream: the values that changed since the last one
// (all of them the first time), and the masters, counters and trace lines
// when they changed. False when nothing did.
bool WebPage::Server::nextEvent(Stream &stream, std::string *event)
{
    std::vector<std::vector<int>> now;
    web::readRanges(memory_, stream.tables, &now);
    QJsonObject update;
    // True on the first turn, so a first event is sent even if all tables are empty.
    bool changed = stream.first;
    QJsonArray tables;
    for (size_t t = 0; t < now.size(); ++t) {
        QJsonObject table;
        if (stream.first) {
            table.insert(QStringLiteral("full"), toJson(now[t]));
        } else {
            // Each change is the index within the table and the new value: sent {5, 6, 7} and now
            // {5, 9, 7} give [[1, 9]].
            QJsonArray changes;
            for (size_t i = 0; i < now[t].size(); ++i) {
                if (now[t][i] != stream.sent[t][i])
                    changes.append(QJsonArray{static_cast<int>(i), now[t][i]});
            }
            if (!changes.isEmpty()) {
                table.insert(QStringLiteral("changes"), changes);
                changed = true;
            }
        }
        // An unchanged table still adds an empty object, as the page can tell the tables apart
        // only by their position.
        tables.append(table);
    }
    // Recorded before the event is written. That loses nothing: a failed write ends the stream,
    // and a new one starts with the full tables.
    stream.sent = std::move(now);
    update.insert(QStringLiteral("tables"), tables);

    // Two cheap reads spare the snapshot on quiet turns. They take the lock separately, so
    // something may change between them or before the snapshot below.
    if (stream.first || live_.version() != stream.statusVersion
        || live_.lastLine() != stream.traceLine) {
        const LiveView::Snapshot s = live_.snapshot(stream.traceLine);
        // New trace lines alone bring us here with the version unchanged; then only the lines are
        // sent.
        if (stream.first || s.version != stream.statusVersion) {
            update.insert(QStringLiteral("masters"), s.masters);
            update.insert(QStringLiteral("counters"), s.counters);
        }
        if (!s.trace.isEmpty())
            update.insert(QStringLiteral("trace"), s.trace);
        // Taken from the snapshot, not from the reads above, so that a change falling in between
        // is neither lost nor sent twice.
        stream.statusVersion = s.version;
        stream.utcOffset = s.utcOffset;
        stream.traceLine = s.lastLine;
        changed = true;
    }
    if (stream.first)
        update.insert(QStringLiteral("first"), true);  // a page that reconnects starts afresh
    stream.first = false;
    if (!changed)
        return false;
    update.insert(QStringLiteral("now"), static_cast<double>(nowMs()));
    // Sent with every event, from the stream's own copy, as a turn that takes no snapshot has no
    // other source for it.
    update.insert(QStringLiteral("utcOffset"), stream.utcOffset);
    *event = "data: " + json(update) + "\n\n";
    return true;
}

void WebPage::Server::write(const httplib::Request &req, httplib::Response &res)
{
    if (!writes_) {
        fail(res, 403,
             QStringLiteral("writing from the page is off: start modbus-ascii-panel "
                            "with --http-writes to allow it"));
        return;
    }
    const std::string type = req.get_header_value("Content-Type");
    // Compares the first 16 characters, the length of "application/json", so that
    // "application/json; charset=utf-8" passes. A missing header is an empty string and is
    // refused.
    if (type.compare(0, 16, "application/json") != 0) {
        fail(res, 415, QStringLiteral("a write is a JSON object, sent as application/json"));
        return;
    }
    if (req.has_header("Origin")) {
        const QString origin = fromStd(req.get_header_value("Origin"));
        if (origin != QStringLiteral("http://") + fromStd(req.get_header_value("Host"))) {
            fail(res, 403, QStringLiteral("writes from the origin %1 are refused").arg(origin));
            return;
        }
    }
    web::WriteRequest request;
    QString error;
    if (!web::parseWrite(QByteArray::fromStdString(req.body), &request, &error)) {
        fail(res, 400, error);
        return;
    }
    // Stored on the event-loop thread, where the driver serves the masters,
    // so the value-change path runs there as it does for them. The job is
    // shared: whichever side lets go last frees it.
    auto job = std::make_shared<WriteJob>();
    job->request = std::move(request);
    // Taken before the job is queued, from when on the event loop may fulfil the promise at any
    // moment.
    std::future<int> changed = job->changed.get_future();
    {
        std::lock_guard<std::mutex> hold(jobsLock_);
        jobs_.push_back(job);
    }
    // Waited for in slices: a program that is stopping runs no more writes.
    for (int waited = 0;
         changed.wait_for(std::chrono::milliseconds(WRITE_SLICE_MS)) != std::future_status::ready;
         waited += WRITE_SLICE_MS) {
        // withdraw() is tried only once the time is up or the server stops. If it succeeds, the
        // job will not run and the answer is true. If it fails, the event loop has the job, and
        // the loop goes on waiting for its result, past WRITE_WAIT_MS if need be.
        if ((stopping_ || waited >= WRITE_WAIT_MS) && withdraw(job)) {
            fail(res, 503,
                 QStringLiteral("the program did not take the write in time; "
                                "nothing was written"));
            return;
        }
    }
    res.set_content(json({{QStringLiteral("changed"), changed.get()}}), JSON);
}

int WebPage::descriptorsAtMost() { return web::BoundedServer::DESCRIPTORS_AT_MOST; }

// Loads the page's files but opens no port; that waits for start().
WebPage::WebPage(Panel &panel, MemoryImage &memory, const Counters &counters, Trace &trace)
    : server_(new Server(panel, memory, counters, trace))
{
}

WebPage::~WebPage() = default;

bool WebPage::start(const QString &host, int port, bool writes, QString *error)
{
    return server_->start(host, port, writes, error);
}

QString WebPage::url() const { return server_->url(); }

// The port that was bound, which differs from the one asked for when that was 0.
int WebPage::port() const { return server_->port(); }

void WebPage::stop() { server_->stop(); }

bool WebPage::isLoopback(const QString &host)
{
    // Tested by name, as setAddress() does not resolve names. Text that is no IP address makes it
    // return false, and so counts as not loopback.
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}
