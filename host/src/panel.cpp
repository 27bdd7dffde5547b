/*
 * Passes received frames through the driver and turns the driver's answers into counters, trace
 * lines and reply bytes. Construction makes a panel the target of the driver's value-change
 * callback, and configuring it gives the driver the memory areas and their mutex. A served frame
 * goes to the driver first, its queued reply is fetched next, and counting, the watcher and the
 * trace follow from those two results. Value changes come back through a static function that
 * forwards them to the current panel, which reads the new value from the shared memory.
 */
#include "panel.h"

#include "counters.h"
#include "memory_image.h"
#include "trace.h"

#include "common/frame_layout.h"
#include "common/frame_words.h"
#include "common/text.h"

namespace {

constexpr int MALFORMED = INTF_FRAME_MALFORMED;
constexpr int REPLY_QUEUED = INTF_REPLY_QUEUED;
constexpr int NO_REPLY = INTF_NO_REPLY;
constexpr int FRAME_DATA_SIZE = static_cast<int>(sizeof(FRAME_PRO::frameData));

}  // namespace

Panel *Panel::current_ = nullptr;

Panel::Panel(const DriverApi &api, MemoryImage &memory, Counters &counters, const Trace &trace,
             bool showValueChanges)
    : api_(api), memory_(memory), counters_(counters), trace_(trace),
      showValueChanges_(showValueChanges)
{
    current_ = this;
}

Panel::~Panel()
{
    // A panel constructed later has already replaced the pointer, so an older one being destroyed
    // must leave it alone, or the newer one would stop hearing of changes.
    if (current_ == this)
        current_ = nullptr;
}

void Panel::configure(const QByteArray &property)
{
    // The callback is registered before the driver gets the areas, so it is already in place while
    // initProperty runs.
    api_.setAddrValueChangeCallBack(&Panel::valueChanged);
    int out = 0;
    api_.initProperty(memory_.lb(), memory_.lw(), nullptr, &out, property.constData(),
                      memory_.mutex());
}

QString Panel::driverParameter() const
{
    QString text;
    api_.getDriverParameter(&text);
    return text;
}

int Panel::serve(const QByteArray &frame, const QString &peer, QByteArray &replies)
{
    ++counters_.framesReceived;
    QString &info = info_;
    const int result = api_.dealRcvFrame(&frame, &info);

    // The frame's facts come from what the driver decided; only the LRC of a
    // frame it did not answer (another station's, a broadcast's) or answered
    // with exception code 8 is read off the frame.
    int replyLength = 0;
    // Stays 0 unless a fetched reply is an exception, so the watcher also sees 0 for malformed,
    // unanswered and unknown results.
    int exception = 0;
    int station = -1;
    bool queued = false;
    switch (result) {
    case MALFORMED:
        ++counters_.malformed;
        break;
    case NO_REPLY:
        station = frameFacts::station(frame);
        if (station == 0)
            ++counters_.broadcasts;
        else
            ++counters_.otherStation;
        break;
    case REPLY_QUEUED: {
        // Both conditions must hold: a fetch that succeeds with an empty record counts as no
        // reply, adds nothing to the buffer and is reported as an event below.
        queued = api_.getSendFrame(&record_) == 1 && record_.frameLen > 0;
        if (queued) {
            // The length comes from the driver, so it is capped at the size of the record's array
            // before any bytes are read from it. The reply is added after whatever the buffer
            // already holds, and the returned length tells the caller how much of its tail belongs
            // to this frame.
            replyLength = qMin<int>(record_.frameLen, FRAME_DATA_SIZE);
            exception = frameFacts::exceptionCode(record_.frameData, replyLength);
            replies.append(record_.frameData, replyLength);
            if (exception != 0)
                ++counters_.exceptionReplies[exception];
        }
        break;
    }
    default:
        break;
    }
    // A frame answered with anything but the LRC exception had a right LRC:
    // the driver's answer to a frame for this station whose LRC is wrong.
    const bool judged = result == REPLY_QUEUED && queued && exception != EXC_LRC_ERROR;
    // A reply with exception 2, for example, makes the frame judged, and hasBadLrc is not called.
    // A broadcast, or a queued result whose fetch gave nothing, is not judged and is checked. A
    // malformed frame is left out, so it is not counted under both headings.
    const bool badLrc = result != MALFORMED && !judged && frameFacts::hasBadLrc(frame);
    if (badLrc)
        ++counters_.badLrc;
    if (result == REPLY_QUEUED && !queued)
        trace_.event(QStringLiteral("%1: the driver gave result %2 but no reply for %3")
                         .arg(peer)
                         .arg(REPLY_QUEUED)
                         .arg(quotedBytes(frame)));
    else if (result != MALFORMED && result != NO_REPLY && result != REPLY_QUEUED)
        trace_.event(QStringLiteral("%1: the driver gave the unknown result %2 for %3")
                         .arg(peer)
                         .arg(result)
                         .arg(quotedBytes(frame)));
    if (watcher_ != nullptr)
        watcher_->frameServed(peer, exception);
    // The guard keeps the quoting and decoding of the frame from being done for each one while
    // tracing is off.
    if (trace_.enabled()) {
        QString outcome = badLrc ? QStringLiteral("bad LRC, ") : QString();
        switch (result) {
        case MALFORMED:
            outcome += QStringLiteral("malformed");
            break;
        case NO_REPLY:
            outcome += station == 0 ? QStringLiteral("broadcast")
                                    : QStringLiteral("for station %1").arg(station);
            break;
        case REPLY_QUEUED:
            outcome += !queued   ? QStringLiteral("no reply queued")
                : exception != 0 ? QStringLiteral("exception %1").arg(exception)
                                 : QStringLiteral("reply");
            break;
        default:
            outcome += QStringLiteral("unknown result");
            break;
        }
        trace_.trace(QStringLiteral("%1 rx %2 result %3 (%4) info %5 -- %6")
                         .arg(peer, quotedBytes(frame))
                         .arg(result)
                         .arg(outcome, quotedBytes(info.toLatin1()),
                              readFrame(frame, FrameDirection::ToSlave).words));
    }
    return replyLength;
}

void Panel::replySent(const QByteArray &reply, const QString &peer)
{
    ++counters_.repliesSent;
    if (trace_.enabled())
        trace_.event(
            QStringLiteral("%1 tx %2").arg(peer, tracedFrame(reply, FrameDirection::ToMaster)));
}

void Panel::repliesSent(int count) { counters_.repliesSent += static_cast<quint64>(count); }

int Panel::valueChanged(int, int, QString area, int address)
{
    // Changes reported while no panel exists are ignored; the driver gets 0 either way.
    if (current_ != nullptr)
        current_->reportChange(area, address);
    return 0;
}

void Panel::reportChange(const QString &area, int address) const
{
    // The listener comes before the filters below, so it hears of changes even when showing them
    // is off or the address is out of range.
    if (changeListener_)
        changeListener_();
    if (!showValueChanges_)
        return;
    // Must precede the reads below, which use the address as it was given.
    if (address < 0 || address > MemoryImage::MAX_ADDRESS) {
        trace_.event(
            QStringLiteral("%1 %2 changed: outside the panel's areas").arg(area).arg(address));
        return;
    }
    if (area == QLatin1String("LW")) {
        // The value is shown in decimal and as at least four hex digits: 255 at address 10 gives
        // "LW 10 = 255 (0x00FF)".
        const int value = memory_.word(address);
        trace_.event(
            QStringLiteral("LW %1 = %2 (0x%3)")
                .arg(address)
                .arg(value)
                .arg(QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
    } else if (area == QLatin1String("LB")) {
        trace_.event(QStringLiteral("LB %1 = %2").arg(address).arg(memory_.bit(address)));
    } else {
        trace_.event(QStringLiteral("%1 %2 changed: unknown area").arg(area).arg(address));
    }
}
