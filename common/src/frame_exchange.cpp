#include "common/frame_exchange.h"

#include "common/text.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

// Waits are cut into slices so that Ctrl-C is heard within one of them.
constexpr int SLICE_MS = 50;

// The trace shows at most this many of the bytes received for one reply (the
// longest reply behind as much noise) and says how many there were: a slave
// that floods the line floods neither the trace nor the memory.
constexpr int TRACE_EXCERPT_BYTES = 2 * MAX_REPLY_CHARS;

class TraceExcerpt {
public:
    void add(const QByteArray &bytes)
    {
        total_ += bytes.size();
        if (head_.size() < TRACE_EXCERPT_BYTES)
            head_ += bytes.left(TRACE_EXCERPT_BYTES - head_.size());
    }
    bool isEmpty() const { return total_ == 0; }
    QString text() const
    {
        const QString quoted = quotedBytes(head_);
        if (total_ == head_.size())
            return quoted;
        return QStringLiteral("%1 (%2 bytes in all, the first %3 shown)")
            .arg(quoted)
            .arg(total_)
            .arg(head_.size());
    }

private:
    QByteArray head_;
    qint64 total_ = 0;
};

}  // namespace

FrameExchange::FrameExchange(Line &line, double timeoutSeconds,
                             const volatile std::sig_atomic_t &stop,
                             std::function<void(const QString &)> trace)
    : line_(line), timeoutMs_(std::llround(timeoutSeconds * 1000)), stop_(stop),
      trace_(std::move(trace))
{
}

void FrameExchange::trace(const QString &text) const
{
    if (trace_)
        trace_(text);
}

Exchanged FrameExchange::exchange(const QByteArray &request, bool awaitReply, int stopAt)
{
    Exchanged result;
    if (line_.isOpen()) {
        // A late reply to an earlier request must not pass for this one's.
        TraceExcerpt stale;
        stale.add(line_.takeAvailable());
        if (!stale.isEmpty())
            trace(QStringLiteral("discarded %1").arg(stale.text()));
        // A slave or gateway may close an idle TCP connection between
        // requests (the panel host program does after its idle timeout):
        // no failure of this request's, the line is opened again.
        if (!line_.isOpen()) {
            trace(QStringLiteral("the connection closed since the last request"));
            line_.close();
        }
    }
    if (!line_.isOpen()) {
        OpenFailure failure = OpenFailure::CannotOpen;
        if (!line_.open(&failure, &result.error)) {
            result.failure = failure == OpenFailure::InUse ? ExchangeFailure::InUse
                                                           : ExchangeFailure::CannotOpen;
            return result;
        }
        trace(QStringLiteral("connected to %1").arg(line_.name()));
    }
    QElapsedTimer clock;
    clock.start();
    if (trace_)
        trace(QStringLiteral("tx %1").arg(
            tracedFrame(request, FrameDirection::ToSlave, QByteArray(), wordsFormat_)));
    if (!line_.send(request, &result.error)) {
        line_.close();
        result.failure = ExchangeFailure::LineLost;
        return result;
    }
    if (frameHook_)
        frameHook_(FrameDirection::ToSlave, request, line_.name());
    if (!awaitReply)
        return result;
    TraceExcerpt received;
    qint64 lastByteNs = 0;
    while (stop_ < stopAt && !result.closed) {
        const qint64 left = timeoutMs_ - clock.elapsed();
        if (left <= 0)
            break;
        const QByteArray bytes =
            line_.wait(static_cast<int>(std::min<qint64>(left, SLICE_MS)), &result.closed);
        received.add(bytes);
        if (!bytes.isEmpty())
            lastByteNs = clock.nsecsElapsed();
        if (result.assembler.feed(bytes))
            break;
    }
    const qint64 endNs = clock.nsecsElapsed();
    result.roundTripMs = static_cast<double>(endNs) / 1e6;
    result.quietMs = static_cast<double>(endNs - lastByteNs) / 1e6;
    result.interrupted = stop_ >= stopAt && !result.assembler.complete();
    // The words are those of the frame gathered, which the noise around it
    // in the excerpt is not part of.
    if (trace_ && !received.isEmpty())
        trace(QStringLiteral("rx %1 -- %2")
                  .arg(received.text(),
                       result.assembler.complete()
                           ? readFrame(result.assembler.frame(), FrameDirection::ToMaster, request,
                                       wordsFormat_)
                                 .words
                           : QStringLiteral("no whole frame")));
    // The frame gathered, complete or not; noise around it is no frame.
    if (frameHook_ && !result.assembler.frame().isEmpty())
        frameHook_(FrameDirection::ToMaster, result.assembler.frame(), line_.name());
    if (result.closed)
        line_.close();
    return result;
}
