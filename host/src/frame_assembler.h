// Cuts the byte stream of one connection into Modbus ASCII frames, as a
// panel's serial or network port does before it hands a frame to the driver:
//
//   ":" starts a frame and discards a partial one;
//   LF ends it (the driver judges whether CR stands before it);
//   a gap of more than maxGapMs between two characters drops a partial frame;
//   a partial frame that grows past maxLength characters is dropped, and the
//   rest of it, up to the next ":", is ignored.
//
// Bytes outside a frame are reported, not kept. Time comes from the caller
// (milliseconds on a monotonic clock), so the rules can be checked without
// waiting.
#ifndef MAS_HOST_FRAME_ASSEMBLER_H
#define MAS_HOST_FRAME_ASSEMBLER_H

#include <QByteArray>
#include <QtGlobal>

#include <vector>

struct AssemblyEvent {
    enum Kind {
        Frame,    // a complete frame, from ":" to LF
        Dropped,  // a partial frame given up, for `reason`
        Ignored   // bytes that arrived outside a frame, for `reason`
    };
    // Dropped: Restarted, Gap, TooLong, Closed. Ignored: NoStart (no ":"
    // before them) or TooLong (the rest of a frame that was too long).
    enum Reason { None, Restarted, Gap, TooLong, Closed, NoStart };

    Kind kind;
    Reason reason;
    QByteArray bytes;
};

// Why a partial frame was dropped, or why bytes were ignored.
const char *dropReasonText(AssemblyEvent::Reason reason);
const char *ignoreReasonText(AssemblyEvent::Reason reason);

class FrameAssembler {
public:
    static constexpr int DEFAULT_MAX_GAP_MS = 1000;
    static constexpr int DEFAULT_MAX_LENGTH = 1100;

    explicit FrameAssembler(int maxGapMs = DEFAULT_MAX_GAP_MS, int maxLength = DEFAULT_MAX_LENGTH);

    // The bytes that arrived at nowMs, in the order they arrived. Appends to
    // events what they completed, dropped or left outside a frame, in stream
    // order. The bytes are taken in slices between the characters that
    // matter (":" and LF), not one by one.
    void feed(const char *bytes, int size, qint64 nowMs, std::vector<AssemblyEvent> &events);
    std::vector<AssemblyEvent> feed(const QByteArray &bytes, qint64 nowMs);

    // Drops the partial frame once its last character is more than maxGapMs
    // old; called by a timer, so that a stalled frame is given up even when
    // nothing more arrives.
    std::vector<AssemblyEvent> expire(qint64 nowMs);

    // The connection is gone: a partial frame is dropped.
    std::vector<AssemblyEvent> close();

    bool hasPartial() const { return collecting_; }
    // When a partial frame expires if nothing more arrives.
    qint64 expiryTime() const { return lastByteMs_ + maxGapMs_ + 1; }

private:
    void dropPartial(AssemblyEvent::Reason reason, std::vector<AssemblyEvent> &events);
    // Starts a frame at its ":".
    void startFrame(const char *colon);
    // Moves the frame's characters of this feed, from frameStart_ to end,
    // into partial_.
    void keepPartial(const char *end);

    const int maxGapMs_;
    const int maxLength_;
    bool collecting_ = false;
    bool skippingTooLong_ = false;  // after a too-long frame, up to the next ":"
    QByteArray partial_;            // the partial frame's characters from earlier feeds
    // During feed, while collecting: where the frame's characters in the
    // bytes being fed begin (they follow partial_).
    const char *frameStart_ = nullptr;
    qint64 lastByteMs_ = 0;
};

#endif  // MAS_HOST_FRAME_ASSEMBLER_H
