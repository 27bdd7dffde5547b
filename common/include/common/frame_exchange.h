// One request and its reply on the line: what is still waiting from an
// earlier request is set aside, the line is opened again if the slave closed
// it since, the request is sent, and the characters that come back are
// gathered into one frame until it is complete or the time is up. The poll
// tool's polls and conformance run, and the gateway, speak to the station
// through this.
#ifndef MAS_COMMON_FRAME_EXCHANGE_H
#define MAS_COMMON_FRAME_EXCHANGE_H

#include "common/frame_capture.h"
#include "common/frame_words.h"
#include "common/line.h"
#include "common/reply_assembler.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <functional>

// Why an exchange failed before its wait for a reply.
enum class ExchangeFailure {
    None,
    CannotOpen,  // the line did not open (OpenFailure::CannotOpen)
    InUse,       // the serial device is held by another program
    LineLost     // the request could not be sent: the connection or device went away
};

struct Exchanged {
    ExchangeFailure failure = ExchangeFailure::None;
    QString error;  // that failure in words
    ReplyAssembler assembler;
    bool closed = false;  // the connection or the device went away while waiting
    bool interrupted = false;
    double roundTripMs = 0;  // request sent to the end of the wait
    // From the last byte received (the request, when none came) to the end
    // of the wait: how long the line was quiet before the wait ended.
    double quietMs = 0;

    bool replied() const { return assembler.complete(); }
};

class FrameExchange {
public:
    // trace: where the frames, in words beside their bytes, and the line's
    // events are told; empty for no trace, and then nothing is formatted.
    // stop: counts the stop signals (SIGINT, SIGTERM) received so far.
    FrameExchange(Line &line, double timeoutSeconds, const volatile std::sig_atomic_t &stop,
                  std::function<void(const QString &)> trace);

    // Sends request and waits up to the reply timeout for one frame; with
    // awaitReply false (a broadcast) it returns once the request is sent.
    // The wait ends early once stopAt stop signals have come: a restore
    // after the first stop waits through it, and ends at the second.
    Exchanged exchange(const QByteArray &request, bool awaitReply, int stopAt = 1);

    Line &line() { return line_; }
    // How the trace shows the registers of the frames in words.
    void setWordsFormat(const WordsFormat &format) { wordsFormat_ = format; }

    // Where every frame sent and every reply received (or what came of one)
    // goes as well, with its direction, the line's name and the time (a
    // capture, --capture). May be empty.
    using FrameHook =
        std::function<void(FrameDirection, const QByteArray &frame, const QString &linkName)>;
    void setFrameHook(FrameHook hook) { frameHook_ = std::move(hook); }

private:
    void trace(const QString &text) const;

    Line &line_;
    const qint64 timeoutMs_;
    const volatile std::sig_atomic_t &stop_;
    std::function<void(const QString &)> trace_;
    WordsFormat wordsFormat_;
    FrameHook frameHook_;
};

#endif  // MAS_COMMON_FRAME_EXCHANGE_H
