// What the web page shows besides LB and LW: the connected masters and the
// last RECENT_MASTERS that left, the counters, the last TRACE_BYTES of trace
// (a line over LINE_BYTES cut, its length said), and the
// program's offset from UTC. The event-loop thread writes it through the
// panel's watcher, the trace's listener and a periodic copy of the counters
// and the offset; the web server's threads read it. Its own lock guards it,
// never the memory mutex. The offset is taken on the event-loop thread, as
// the trace's time stamps are, so that the server's threads never call into
// the C library's time zone code (tzset), which is not theirs to share.
#ifndef MAS_HOST_WEB_LIVE_VIEW_H
#define MAS_HOST_WEB_LIVE_VIEW_H

#include "panel.h"

#include <QJsonArray>
#include <QMap>
#include <QString>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

struct Counters;

class LiveView : public PanelWatcher {
public:
    // A line of quoted noise runs to tens of kilobytes: the trace is kept by
    // its size, not by its count of lines.
    static constexpr std::size_t TRACE_BYTES = 256 * 1024;
    static constexpr int LINE_BYTES = 4096;
    static constexpr int RECENT_MASTERS = 16;

    void linkOpened(const QString &name) override;
    void linkClosed(const QString &name) override;
    void frameServed(const QString &name, int exceptionCode) override;
    void traceLine(const QString &line);
    void setCounters(const Counters &counters);
    // The program's local time minus UTC, in seconds; a change (daylight
    // saving time) is a new version, so open pages show their times anew.
    void setUtcOffset(int seconds);

    // What a page shows: masters and counters (as JSON) and the offset from
    // UTC, with the version of them, and the trace lines numbered after
    // `afterLine`.
    struct Snapshot {
        quint64 version = 0;
        int utcOffset = 0;  // seconds
        QJsonArray masters;
        QJsonArray counters;
        QJsonArray trace;     // [[number, text], ...]
        qint64 lastLine = 0;  // the number of the newest line
    };
    Snapshot snapshot(qint64 afterLine) const;
    quint64 version() const;
    qint64 lastLine() const;

private:
    struct Master {
        qint64 since = 0;      // ms since the epoch
        qint64 lastFrame = 0;  // 0: none yet
        quint64 requests = 0;
        quint64 exceptions = 0;
        qint64 left = 0;  // 0: still connected
    };
    static QJsonObject masterJson(const QString &name, const Master &master);

    mutable std::mutex lock_;
    QMap<QString, Master> masters_;
    std::deque<std::pair<QString, Master>> departed_;    // the last to leave first
    std::vector<std::pair<QString, QString>> counters_;  // name, value text
    std::deque<QString> trace_;
    std::size_t traceBytes_ = 0;
    qint64 lastLine_ = 0;
    int utcOffset_ = 0;
    quint64 version_ = 0;
};

#endif  // MAS_HOST_WEB_LIVE_VIEW_H
