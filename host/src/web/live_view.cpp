/*
 * Keeps the state a page shows under one lock, which each public method takes. Writers fall into
 * two streams: changes to masters, counters or the UTC offset raise version_, while a trace line
 * raises only lastLine_. A reader can compare version() and lastLine() with what it last saw, then
 * fetch the state and the newer lines together through snapshot().
 */
#include "web/live_view.h"

#include "counters.h"

#include <QDateTime>
#include <QJsonObject>

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

std::size_t bytesOf(const QString &line)
{
    return sizeof(QChar) * static_cast<std::size_t>(line.size());
}

}  // namespace

void LiveView::linkOpened(const QString &name)
{
    // Inserting replaces an entry of the same name, so a link that opens again starts with zero
    // counts and no last frame.
    std::lock_guard<std::mutex> hold(lock_);
    Master master;
    master.since = nowMs();
    masters_.insert(name, master);
    // The serial line back after an outage is listed once, as connected.
    for (auto it = departed_.begin(); it != departed_.end(); ++it) {
        if (it->first == name) {
            departed_.erase(it);
            break;
        }
    }
    ++version_;
}

void LiveView::linkClosed(const QString &name)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = masters_.find(name);
    if (it == masters_.end())
        return;
    // The copy is taken before erase, which ends the iterator's life. A name that is not connected
    // has returned above, leaving version_ as it was.
    Master gone = *it;
    gone.left = nowMs();
    masters_.erase(it);
    departed_.emplace_front(name, gone);
    if (departed_.size() > static_cast<size_t>(RECENT_MASTERS))
        departed_.pop_back();
    ++version_;
}

void LiveView::frameServed(const QString &name, int exceptionCode)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = masters_.find(name);
    if (it == masters_.end())
        return;
    ++it->requests;
    if (exceptionCode != 0)
        ++it->exceptions;
    it->lastFrame = nowMs();
    ++version_;
}

void LiveView::traceLine(const QString &line)
{
    // The bound is in bytes and a QChar takes two, so 4096 bytes keep 2048 characters. The note
    // about the cut comes on top of that.
    constexpr int keep = LINE_BYTES / static_cast<int>(sizeof(QChar));
    const QString kept = line.size() <= keep
        ? line
        : line.left(keep) + QStringLiteral("… (cut: the line has %1 characters)").arg(line.size());
    std::lock_guard<std::mutex> hold(lock_);
    trace_.push_back(kept);
    traceBytes_ += bytesOf(kept);
    // A kept line is far smaller than TRACE_BYTES, so this loop stops before it reaches the line
    // just added.
    while (traceBytes_ > TRACE_BYTES) {
        traceBytes_ -= bytesOf(trace_.front());
        trace_.pop_front();
    }
    ++lastLine_;
}

void LiveView::setCounters(const Counters &counters)
{
    auto rows = counters.rows();
    std::lock_guard<std::mutex> hold(lock_);
    // Equal rows leave version_ alone, so a periodic copy that brings nothing new does not look
    // like a change.
    if (rows == counters_)
        return;
    counters_ = std::move(rows);
    ++version_;
}

void LiveView::setUtcOffset(int seconds)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (seconds == utcOffset_)
        return;
    utcOffset_ = seconds;
    ++version_;
}

quint64 LiveView::version() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return version_;
}

qint64 LiveView::lastLine() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lastLine_;
}

QJsonObject LiveView::masterJson(const QString &name, const Master &master)
{
    // The name splits at its first space: "a b c" gives kind "a" and address "b c". Without a
    // space the index is -1, and both fields get the whole name.
    const int space = name.indexOf(QLatin1Char(' '));
    QJsonObject m;
    m.insert(QStringLiteral("kind"), name.left(space));
    m.insert(QStringLiteral("address"), name.mid(space + 1));
    m.insert(QStringLiteral("since"), static_cast<double>(master.since));
    m.insert(QStringLiteral("lastFrame"), static_cast<double>(master.lastFrame));
    m.insert(QStringLiteral("requests"), static_cast<double>(master.requests));
    m.insert(QStringLiteral("exceptions"), static_cast<double>(master.exceptions));
    m.insert(QStringLiteral("left"), static_cast<double>(master.left));
    return m;
}

LiveView::Snapshot LiveView::snapshot(qint64 afterLine) const
{
    std::lock_guard<std::mutex> hold(lock_);
    Snapshot s;
    s.version = version_;
    s.utcOffset = utcOffset_;
    for (auto it = masters_.constBegin(); it != masters_.constEnd(); ++it)
        s.masters.append(masterJson(it.key(), *it));
    for (const auto &gone : departed_)
        s.masters.append(masterJson(gone.first, gone.second));
    for (const auto &row : counters_)
        s.counters.append(QJsonArray{row.first, row.second});
    const qint64 first = lastLine_ - static_cast<qint64>(trace_.size()) + 1;
    for (qint64 n = qMax(first, afterLine + 1); n <= lastLine_; ++n)
        s.trace.append(QJsonArray{static_cast<double>(n), trace_[static_cast<size_t>(n - first)]});
    s.lastLine = lastLine_;
    return s;
}
