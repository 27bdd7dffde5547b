#include "frame_assembler.h"

namespace {

constexpr char FRAME_START = ':';
constexpr char FRAME_END = '\n';

void flushIgnored(QByteArray &ignored, AssemblyEvent::Reason reason,
                  std::vector<AssemblyEvent> &events)
{
    if (ignored.isEmpty())
        return;
    events.push_back({AssemblyEvent::Ignored, reason, ignored});
    ignored.clear();
}

}  // namespace

const char *dropReasonText(AssemblyEvent::Reason reason)
{
    switch (reason) {
    case AssemblyEvent::Restarted:
        return "a new frame started";
    case AssemblyEvent::Gap:
        return "gap between characters";
    case AssemblyEvent::TooLong:
        return "too long";
    case AssemblyEvent::Closed:
        return "connection closed";
    case AssemblyEvent::NoStart:
    case AssemblyEvent::None:
        break;
    }
    return "";
}

const char *ignoreReasonText(AssemblyEvent::Reason reason)
{
    return reason == AssemblyEvent::TooLong ? "the rest of a frame longer than --max-frame"
                                            : "no ':' before them";
}

FrameAssembler::FrameAssembler(int maxGapMs, int maxLength)
    : maxGapMs_(maxGapMs), maxLength_(maxLength)
{
}

void FrameAssembler::dropPartial(AssemblyEvent::Reason reason, std::vector<AssemblyEvent> &events)
{
    events.push_back({AssemblyEvent::Dropped, reason, partial_});
    partial_.clear();
    collecting_ = false;
}

std::vector<AssemblyEvent> FrameAssembler::feed(const QByteArray &bytes, qint64 nowMs)
{
    std::vector<AssemblyEvent> events;
    if (bytes.isEmpty())
        return events;
    if (collecting_ && nowMs - lastByteMs_ > maxGapMs_)
        dropPartial(AssemblyEvent::Gap, events);
    lastByteMs_ = nowMs;

    QByteArray ignored;
    auto ignoredReason = [this] {
        return skippingTooLong_ ? AssemblyEvent::TooLong : AssemblyEvent::NoStart;
    };
    for (const char c : bytes) {
        if (c == FRAME_START) {
            flushIgnored(ignored, ignoredReason(), events);
            skippingTooLong_ = false;
            if (collecting_)
                dropPartial(AssemblyEvent::Restarted, events);
            collecting_ = true;
            partial_.append(c);
            continue;
        }
        if (!collecting_) {
            ignored.append(c);
            continue;
        }
        if (partial_.size() >= maxLength_) {
            // The frame cannot end within the bound any more; what follows
            // it up to the next ":" is noise.
            dropPartial(AssemblyEvent::TooLong, events);
            skippingTooLong_ = true;
            ignored.append(c);
            continue;
        }
        partial_.append(c);
        if (c == FRAME_END) {
            events.push_back({AssemblyEvent::Frame, AssemblyEvent::None, partial_});
            partial_.clear();
            collecting_ = false;
        }
    }
    flushIgnored(ignored, ignoredReason(), events);
    return events;
}

std::vector<AssemblyEvent> FrameAssembler::expire(qint64 nowMs)
{
    std::vector<AssemblyEvent> events;
    if (collecting_ && nowMs - lastByteMs_ > maxGapMs_)
        dropPartial(AssemblyEvent::Gap, events);
    return events;
}

std::vector<AssemblyEvent> FrameAssembler::close()
{
    std::vector<AssemblyEvent> events;
    if (collecting_)
        dropPartial(AssemblyEvent::Closed, events);
    return events;
}
