// The gateway's line to its stations, without blocking: a serial device or
// a TCP connection to a Modbus ASCII slave, opened when the program starts
// and opened again whenever it is lost (at once, then after 0.5 s and at
// doubling intervals up to every 5 s, as the host program reopens a lost
// serial device). One frame is on the line at a time: exchange() sends it,
// gathers the reply with the ReplyAssembler the poll tool uses, and calls
// back once the frame is complete, the time is up or the line is lost. The
// event loop serves the TCP side meanwhile. A serial device is opened and
// set up as the poll tool's Line opens it (common/line.h, openSerialLine).
#ifndef MAS_GATEWAY_STATION_LINE_H
#define MAS_GATEWAY_STATION_LINE_H

#include "common/line_target.h"
#include "common/reply_assembler.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

enum class LineState {
    Connecting,  // a TCP connection is being made: requests wait for it
    Up,
    Down  // unreachable until the next attempt
};

enum class LineOutcome {
    Frame,    // a frame came back (not judged here)
    Sent,     // a broadcast went out; nothing is awaited
    Timeout,  // no complete frame within the timeout
    Lost      // the line went away, or the request could not be sent
};

struct LineResult {
    LineOutcome outcome = LineOutcome::Timeout;
    QByteArray frame;     // the frame gathered, from ":" to LF
    QByteArray received;  // the first bytes that came back, for the trace
    qint64 receivedBytes = 0;
    qint64 lineNs = 0;  // from the request's sending to the outcome
};

class StationLine {
public:
    // The trace shows at most this many of the bytes received for one reply.
    static constexpr int TRACE_EXCERPT_BYTES = 2 * MAX_REPLY_CHARS;

    // changed: the state went Up or Down. event: a line of the log ("connected
    // to ...", "cannot open ...: ...").
    StationLine(const LineTarget &target, int timeoutMs, std::function<void()> changed,
                std::function<void(const QString &)> event);
    StationLine(const StationLine &) = delete;
    StationLine &operator=(const StationLine &) = delete;

    void start() { open(); }
    LineState state() const { return state_; }
    bool busy() const { return static_cast<bool>(done_); }
    QString name() const { return target_.name(); }

    // Sends frame (the line is Up and not busy) and calls done once: with
    // awaitReply false as soon as the frame is written, else with the
    // reply, the timeout or the loss. done is never called from within
    // exchange itself.
    void exchange(const QByteArray &frame, bool awaitReply,
                  std::function<void(const LineResult &)> done);

private:
    QIODevice *device();
    void open();
    void openSerial();
    void connected();
    // The line is gone (or did not open): why, in words.
    void lost(const QString &why);
    void retryLater();
    void readReply();
    void finish(LineOutcome outcome);

    const LineTarget target_;
    const int timeoutMs_;
    std::function<void()> changed_;
    std::function<void(const QString &)> event_;
    QSerialPort serial_;
    QTcpSocket socket_;
    LineState state_ = LineState::Down;
    QTimer retry_;
    int retryMs_ = 0;      // the next attempt's delay; 0: at once
    QString lastFailure_;  // told once, not at every attempt

    // The exchange in progress.
    std::function<void(const LineResult &)> done_;
    ReplyAssembler assembler_;
    LineResult result_;
    QElapsedTimer clock_;
    QTimer timeout_;
};

#endif  // MAS_GATEWAY_STATION_LINE_H
