#include "frame_exchange.h"

#include "common/text.h"
#include "poll_status.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

// Waits are cut into slices so that Ctrl-C is heard within one of them.
constexpr int SLICE_MS = 50;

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
        const QByteArray stale = line_.takeAvailable();
        if (!stale.isEmpty())
            trace(QStringLiteral("discarded %1").arg(quotedBytes(stale)));
        // A slave or gateway may close an idle TCP connection between
        // requests (the panel host program does after its idle timeout):
        // no failure of this request's, the line is opened again.
        if (!line_.isOpen()) {
            trace(QStringLiteral("the connection closed since the last request"));
            line_.close();
        }
    }
    if (!line_.isOpen()) {
        if (!line_.open(&result.status, &result.error))
            return result;
        trace(QStringLiteral("connected to %1").arg(line_.name()));
    }
    QElapsedTimer clock;
    clock.start();
    trace(QStringLiteral("tx %1").arg(quotedBytes(request)));
    if (!line_.send(request, &result.error)) {
        line_.close();
        result.status = EXIT_LINE_LOST;
        return result;
    }
    if (!awaitReply)
        return result;
    QByteArray received;
    while (stop_ < stopAt && !result.closed) {
        const qint64 left = timeoutMs_ - clock.elapsed();
        if (left <= 0)
            break;
        const QByteArray bytes =
            line_.wait(static_cast<int>(std::min<qint64>(left, SLICE_MS)), &result.closed);
        received += bytes;
        if (result.assembler.feed(bytes))
            break;
    }
    result.roundTripMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    result.interrupted = stop_ >= stopAt && !result.assembler.complete();
    if (!received.isEmpty())
        trace(QStringLiteral("rx %1").arg(quotedBytes(received)));
    if (result.closed)
        line_.close();
    return result;
}
