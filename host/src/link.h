// One connection to a master: a TCP client or the serial line. Bytes read
// from it go through its own frame assembler; each complete frame is served
// by the panel and its reply written back to this connection.
//
// A link takes at most READ_SLICE bytes per turn of the event loop and comes
// back for the rest at the next turn, so that one master sending without
// pause cannot keep the others (and the signals) waiting. The replies to the
// frames of one read go out together, in one write (with the trace on, one
// by one, so that each "tx" line follows its frame's "rx" line).
#ifndef MAS_HOST_LINK_H
#define MAS_HOST_LINK_H

#include "frame_assembler.h"

#include "common/frame_capture.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class LinkDevice;
class QElapsedTimer;
class Panel;
class Trace;
struct Counters;

struct FramingLimits {
    int maxGapMs = FrameAssembler::DEFAULT_MAX_GAP_MS;
    int maxLength = FrameAssembler::DEFAULT_MAX_LENGTH;
};

// What every link of the program shares: the panel that serves the frames,
// the counters, the output, the framing limits, the clock, and the capture
// of the frames (--capture) when there is one.
struct LinkContext {
    Panel &panel;
    Counters &counters;
    const Trace &trace;
    FramingLimits limits;
    const QElapsedTimer &clock;
    FrameCapture *capture = nullptr;
};

class Link : public QObject {
    Q_OBJECT

public:
    // Bytes served from one connection per turn of the event loop.
    static constexpr qint64 READ_SLICE = 4096;

    // Serves `device`, which stays owned by its creator (it may make the
    // link its parent) and is there until finish() has been called or the
    // link is destroyed, whichever comes first.
    Link(LinkDevice &device, const QString &name, const LinkContext &context,
         QObject *parent = nullptr);
    ~Link() override;

    const QString &name() const { return name_; }
    // The clock's time of the last complete frame, or of the link's start.
    qint64 lastFrameMs() const { return lastFrameMs_; }
    qint64 openedMs() const { return openedMs_; }
    quint64 frames() const { return frames_; }  // complete frames served
    // What the link does when its master leaves more than the unsent bound
    // of replies untaken: stop serving it and report overloaded() (a TCP
    // client, which is then closed), or go on serving and drop the replies
    // until the master has taken the backlog (a serial line, which stays).
    enum class WhenUntaken { Close, DropReplies };
    // 0 bytes: no bound.
    void setUnsentBound(qint64 bytes, WhenUntaken what = WhenUntaken::Close)
    {
        unsentBound_ = bytes;
        whenUntaken_ = what;
    }

    // The connection is going away: a partial frame is dropped and counted,
    // and nothing more is read or served.
    void finish();

signals:
    // The master does not take its replies; the link has stopped serving it.
    void overloaded(qint64 unsentBytes);

private:
    void readAvailable();
    void gapExpired();
    // nowMs: the clock's time the events' bytes came in.
    void handle(const std::vector<AssemblyEvent> &events, qint64 nowMs);
    void armGapTimer(qint64 nowMs);
    // Whether the reply just queued after queuedBefore bytes may stay.
    bool mayQueueReply(int queuedBefore);
    // Writes the replies queued so far; false when the link stopped serving.
    bool sendQueued();
    // Puts a frame received or a reply into the capture, if there is one.
    void capture(FrameDirection direction, const QByteArray &frame) const;

    LinkDevice &device_;
    const QString name_;
    const LinkContext context_;
    FrameAssembler assembler_;
    std::vector<AssemblyEvent> events_;  // of one read, kept for the next
    QByteArray readBuffer_;
    QByteArray queued_;  // replies to this read's frames, not written yet
    int queuedReplies_ = 0;
    QTimer gapTimer_;
    QTimer nextSlice_;
    qint64 lastFrameMs_;
    const qint64 openedMs_;
    quint64 frames_ = 0;
    qint64 unsentBound_ = 0;
    WhenUntaken whenUntaken_ = WhenUntaken::Close;
    quint64 repliesDropped_ = 0;  // since the backlog went past the bound
    bool finished_ = false;
};

#endif  // MAS_HOST_LINK_H
