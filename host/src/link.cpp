#include "link.h"

#include "common/text.h"
#include "counters.h"
#include "link_device.h"
#include "panel.h"
#include "trace.h"

#include <QElapsedTimer>

namespace {

// Replies queued beyond this are written before more frames are served: the
// bound of what a master may leave untaken is checked on what was written.
constexpr int QUEUE_BOUND = 16 * 1024;

}  // namespace

Link::Link(LinkDevice &device, const QString &name, const LinkContext &context, QObject *parent)
    : QObject(parent), device_(device), name_(name), context_(context),
      assembler_(context.limits.maxGapMs, context.limits.maxLength),
      lastFrameMs_(context.clock.elapsed()), openedMs_(lastFrameMs_)
{
    readBuffer_.resize(static_cast<int>(READ_SLICE));
    // Kept when emptied.
    queued_.reserve(QUEUE_BOUND);
    gapTimer_.setSingleShot(true);
    nextSlice_.setSingleShot(true);
    device_.setReadHandler([this]() { readAvailable(); });
    connect(&gapTimer_, &QTimer::timeout, this, &Link::gapExpired);
    // A zero timer runs after the events already waiting: the other
    // connections' data, the signals, the timers.
    nextSlice_.setInterval(0);
    connect(&nextSlice_, &QTimer::timeout, this, &Link::readAvailable);
    context_.panel.linkOpened(name_);
}

Link::~Link() { context_.panel.linkClosed(name_); }

void Link::finish()
{
    if (finished_)
        return;
    finished_ = true;
    // The device may go before the link does (which may be deleted later).
    device_.setReadHandler({});
    gapTimer_.stop();
    nextSlice_.stop();
    handle(assembler_.close(), context_.clock.elapsed());
}

void Link::readAvailable()
{
    if (finished_)
        return;
    const qint64 size = device_.readSome(readBuffer_.data(), READ_SLICE);
    if (size > 0) {
        // The time the bytes came in, for all the frames they end.
        const qint64 now = context_.clock.elapsed();
        events_.clear();
        assembler_.feed(readBuffer_.constData(), static_cast<int>(size), now, events_);
        handle(events_, now);
        armGapTimer(now);
    }
    // What the device holds is read at the next turn; a device that holds
    // nothing itself calls again while the system has more.
    if (!finished_ && device_.holdsUnread())
        nextSlice_.start();
}

void Link::gapExpired()
{
    const qint64 now = context_.clock.elapsed();
    handle(assembler_.expire(now), now);
    armGapTimer(now);
}

void Link::armGapTimer(qint64 nowMs)
{
    if (finished_ || !assembler_.hasPartial()) {
        gapTimer_.stop();
        return;
    }
    gapTimer_.start(static_cast<int>(qMax<qint64>(0, assembler_.expiryTime() - nowMs)));
}

// A serial master that asks faster than it takes its replies (a 17-character
// request can ask for 519 characters) is still served, but once the backlog
// is past the bound its replies are dropped until it has all been taken;
// told once when the dropping starts and once when it ends.
bool Link::mayQueueReply(int queuedBefore)
{
    if (unsentBound_ <= 0 || whenUntaken_ != WhenUntaken::DropReplies)
        return true;
    const qint64 unsent = device_.unsentBytes() + queuedBefore;
    if (unsent > unsentBound_ || (repliesDropped_ > 0 && unsent > 0)) {
        if (repliesDropped_++ == 0)
            context_.trace.event(
                QStringLiteral("%1: the master left %2 bytes of replies untaken, more than "
                               "the %3 a master may; its replies are dropped until it has "
                               "taken them")
                    .arg(name_)
                    .arg(unsent)
                    .arg(unsentBound_));
        return false;
    }
    if (repliesDropped_ > 0) {
        context_.trace.event(QStringLiteral("%1: the master takes its replies again; %2 "
                                            "replies were dropped")
                                 .arg(name_)
                                 .arg(repliesDropped_));
        repliesDropped_ = 0;
    }
    return true;
}

void Link::capture(FrameDirection direction, const QByteArray &frame) const
{
    FrameCapture *capture = context_.capture;
    if (capture == nullptr || !capture->isOpen())
        return;
    // The first failure closes the capture: told once.
    if (!capture->write(direction, FrameCapture::nowUs(), frame, name_))
        context_.trace.event(QStringLiteral("%1; the capture ends here").arg(capture->error()));
}

bool Link::sendQueued()
{
    // What a stopped link still holds is not sent: it serves no more.
    if (queued_.isEmpty() || finished_) {
        queued_.resize(0);
        queuedReplies_ = 0;
        return !finished_;
    }
    // Taken out first: a write that finds the client gone may stop the link
    // from within.
    QByteArray batch;
    batch.swap(queued_);
    const int replies = queuedReplies_;
    queuedReplies_ = 0;
    // A TCP stream hands the bytes to the system at once (a master that
    // closes its side right after its request still gets the answer); a
    // serial port writes them when the line takes more. Replies the device
    // refused are not counted, nor traced, as sent.
    const bool sent = device_.send(batch.constData(), batch.size()) == batch.size();
    const Trace &trace = context_.trace;
    if (!sent) {
        trace.event(QStringLiteral("%1: cannot send the reply %2: %3")
                        .arg(name_, quotedBytes(batch), device_.errorText()));
    } else if (trace.enabled()) {
        // The trace sends one reply at a time.
        context_.panel.replySent(batch, name_);
    } else {
        context_.panel.repliesSent(replies);
    }
    batch.resize(0);  // its room is kept (reserved)
    if (queued_.isEmpty())
        queued_.swap(batch);
    const qint64 unsent = device_.unsentBytes();
    if (sent && !finished_ && unsentBound_ > 0 && whenUntaken_ == WhenUntaken::Close
        && unsent > unsentBound_) {
        emit overloaded(unsent);
        finish();
    }
    return sent && !finished_;
}

void Link::handle(const std::vector<AssemblyEvent> &events, qint64 nowMs)
{
    const Trace &trace = context_.trace;
    for (const AssemblyEvent &event : events) {
        switch (event.kind) {
        case AssemblyEvent::Frame: {
            // Frames after a stop, or after the master stopped taking its
            // replies, are not served.
            if (finished_)
                break;
            lastFrameMs_ = nowMs;
            ++frames_;
            capture(FrameDirection::ToSlave, event.bytes);
            const int before = queued_.size();
            const int replySize = context_.panel.serve(event.bytes, name_, queued_);
            if (replySize == 0)
                break;
            if (!mayQueueReply(before)) {
                queued_.resize(before);
                break;
            }
            if (context_.capture != nullptr)
                capture(FrameDirection::ToMaster, queued_.mid(before, replySize));
            ++queuedReplies_;
            if (trace.enabled() || queued_.size() >= QUEUE_BOUND)
                sendQueued();
            break;
        }
        case AssemblyEvent::Dropped:
            ++context_.counters.partialDropped;
            capture(FrameDirection::ToSlave, event.bytes);
            if (trace.enabled())
                trace.trace(QStringLiteral("%1 dropped partial frame (%2) %3")
                                .arg(name_, QString::fromLatin1(dropReasonText(event.reason)),
                                     quotedBytes(event.bytes)));
            break;
        case AssemblyEvent::Ignored:
            // Noise can arrive at the line's full rate: it is put into words
            // only when someone reads the trace.
            if (trace.enabled())
                trace.trace(QStringLiteral("%1 ignored %2 bytes (%3) %4")
                                .arg(name_)
                                .arg(event.bytes.size())
                                .arg(QString::fromLatin1(ignoreReasonText(event.reason)),
                                     quotedBytes(event.bytes)));
            break;
        }
    }
    sendQueued();
}
