// Reading a reply: the characters that arrive after a request are gathered
// into one frame (ReplyAssembler), and the frame is judged against the
// request (parseReply). Neither does any I/O, and no reply bytes, however
// damaged, make either read outside what it was given.
#ifndef MAS_POLL_REPLY_PARSER_H
#define MAS_POLL_REPLY_PARSER_H

#include "poll_options.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// More than the largest reply any slave sends (the driver's frames stay
// within 1,024 characters).
constexpr int MAX_REPLY_CHARS = 1100;

// Of the bytes outside a frame, the first this many are kept for the
// message that shows them; the rest are only counted.
constexpr int MAX_NOISE_KEPT = 256;

// Gathers one frame: bytes before ":" are set aside as noise, a second ":"
// starts the frame afresh, LF ends it. Bytes after the end are not taken.
// Whatever a slave sends, it holds at most MAX_REPLY_CHARS of a frame and
// MAX_NOISE_KEPT of noise.
class ReplyAssembler {
public:
    // Returns true once the frame is complete or too long to be one.
    bool feed(const QByteArray &bytes);
    void reset() { *this = ReplyAssembler(); }

    bool complete() const { return complete_; }
    bool overflowed() const { return overflowed_; }
    const QByteArray &frame() const { return frame_; }  // so far, from ":" on
    // The first bytes before ":" and of abandoned starts, and how many there were.
    const QByteArray &noise() const { return noise_; }
    qint64 noiseBytes() const { return noiseBytes_; }

private:
    void setAside(const char *bytes, int size);

    QByteArray frame_;
    QByteArray noise_;
    qint64 noiseBytes_ = 0;
    bool complete_ = false;
    bool overflowed_ = false;
};

struct Reply {
    int status = 0;   // EXIT_OK or the failure's exit status
    QString message;  // what went wrong; empty when all is well
    int exceptionCode = 0;
    QVector<quint16> words;  // registers read
    QVector<bool> bits;      // coils or inputs read
};

// Judges a complete frame against the request it answers.
Reply parseReply(const PollOptions &request, const QByteArray &frame);

// What the assembler holds when nothing more arrives: within the timeout
// (closed false), or because the connection or device closed.
Reply replyAfterSilence(const PollOptions &request, const ReplyAssembler &assembler, bool closed);

// "illegal data address", ... for the exception codes of the standard.
QString exceptionName(int code);

#endif  // MAS_POLL_REPLY_PARSER_H
