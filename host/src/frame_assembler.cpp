/*
 * Scans each chunk with memchr and turns it into events in stream order, carrying an unfinished
 * frame from one call to the next. During a feed the frame's newest characters stay in the
 * caller's buffer, marked by frameStart_, while partial_ holds what earlier feeds brought; the
 * tail is copied into partial_ before feed returns, so no pointer outlives the buffer. Feeding,
 * expiry and closing all give up a frame through dropPartial, which reports partial_ alone, so
 * keepPartial must run first while frameStart_ is set.
 */
#include "frame_assembler.h"

#include <cstring>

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

// TooLong also occurs with Dropped events, where dropReasonText words it differently.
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

void FrameAssembler::startFrame(const char *colon)
{
    skippingTooLong_ = false;
    collecting_ = true;
    frameStart_ = colon;
}

void FrameAssembler::keepPartial(const char *end)
{
    // Nothing is appended when a continued frame is cut at the first byte of a feed, as when that
    // byte is ":".
    if (frameStart_ != nullptr && end > frameStart_)
        partial_.append(frameStart_, static_cast<int>(end - frameStart_));
    frameStart_ = nullptr;
}

std::vector<AssemblyEvent> FrameAssembler::feed(const QByteArray &bytes, qint64 nowMs)
{
    std::vector<AssemblyEvent> events;
    feed(bytes.constData(), bytes.size(), nowMs, events);
    return events;
}

void FrameAssembler::feed(const char *bytes, int size, qint64 nowMs,
                          std::vector<AssemblyEvent> &events)
{
    // An empty feed leaves lastByteMs_ alone, so it cannot prolong a stalled frame.
    if (size <= 0)
        return;
    // Tested before lastByteMs_ is overwritten. With a limit of 1000 and the last byte at 5000,
    // bytes at 6000 continue the frame and bytes at 6001 drop it.
    if (collecting_ && nowMs - lastByteMs_ > maxGapMs_)
        dropPartial(AssemblyEvent::Gap, events);
    lastByteMs_ = nowMs;

    const char *at = bytes;
    const char *const end = bytes + size;
    if (collecting_)
        frameStart_ = bytes;  // the partial frame goes on here
    QByteArray ignored;
    auto ignoredReason = [this] {
        return skippingTooLong_ ? AssemblyEvent::TooLong : AssemblyEvent::NoStart;
    };
    while (at < end) {
        if (!collecting_) {
            // Everything up to the next ":" is outside a frame.
            const char *colon = static_cast<const char *>(
                std::memchr(at, FRAME_START, static_cast<size_t>(end - at)));
            const char *stop = colon != nullptr ? colon : end;
            ignored.append(at, static_cast<int>(stop - at));
            at = stop;
            if (colon == nullptr)
                break;
            // Must precede startFrame, which clears the flag that ignoredReason reads.
            flushIgnored(ignored, ignoredReason(), events);
            startFrame(colon);
            ++at;
            continue;
        }
        // Within a frame: the characters up to the next ":" or LF are taken
        // as they are, as far as the bound leaves room.
        const size_t left = static_cast<size_t>(end - at);
        const char *lf = static_cast<const char *>(std::memchr(at, FRAME_END, left));
        // The search stops at the LF, so a colon found here always comes before it.
        const char *colon = static_cast<const char *>(
            std::memchr(at, FRAME_START, lf != nullptr ? static_cast<size_t>(lf - at) : left));
        const char *stop = colon != nullptr ? colon : (lf != nullptr ? lf : end);
        const int held = partial_.size() + static_cast<int>(at - frameStart_);
        const int room = maxLength_ - held;
        const int plain = static_cast<int>(stop - at);
        // The frame cannot end within the bound: what follows its first
        // maxLength characters, up to the next ":", is noise.
        if (plain > room || (colon == nullptr && lf != nullptr && plain == room)) {
            // With maxLength 5, ":12345" has held 1 and room 4: ":1234" is dropped and "5" is
            // ignored. ":1234" and then LF is dropped too, because the LF counts as a sixth
            // character.
            keepPartial(at + room);
            dropPartial(AssemblyEvent::TooLong, events);
            skippingTooLong_ = true;
            at += room;
            continue;
        }
        at = stop;
        if (colon != nullptr) {
            keepPartial(colon);
            dropPartial(AssemblyEvent::Restarted, events);
            startFrame(colon);
            ++at;
            continue;
        }
        // A frame that exactly fills the bound may wait here; the next feed then has room 0, and
        // anything but ":" drops it as too long.
        if (lf == nullptr)
            break;
        ++at;
        // A frame that lies wholly in this feed is copied straight from the buffer, bypassing
        // partial_.
        if (partial_.isEmpty()) {
            events.push_back({AssemblyEvent::Frame, AssemblyEvent::None,
                              QByteArray(frameStart_, static_cast<int>(at - frameStart_))});
        } else {
            keepPartial(at);
            events.push_back({AssemblyEvent::Frame, AssemblyEvent::None, partial_});
            partial_.clear();
        }
        frameStart_ = nullptr;
        collecting_ = false;
    }
    if (collecting_)
        keepPartial(end);
    frameStart_ = nullptr;
    // Noise is reported at the end of each feed, but skippingTooLong_ persists, so the next feed's
    // noise keeps the same reason.
    flushIgnored(ignored, ignoredReason(), events);
}

std::vector<AssemblyEvent> FrameAssembler::expire(qint64 nowMs)
{
    std::vector<AssemblyEvent> events;
    // The same strict comparison as in feed, first true at expiryTime().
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
