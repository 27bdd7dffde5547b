// Gathering a reply: the characters that arrive after a request are
// gathered into one frame, whatever else the line carries. No I/O, and no
// bytes, however damaged, make it read outside what it was given. The poll
// tool and the gateway wait for their replies through it.
#ifndef MAS_COMMON_REPLY_ASSEMBLER_H
#define MAS_COMMON_REPLY_ASSEMBLER_H

#include <QByteArray>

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
    // Every byte taken so far: noise, abandoned starts and the frame.
    qint64 receivedBytes() const { return receivedBytes_; }

private:
    void setAside(const char *bytes, int size);

    QByteArray frame_;
    QByteArray noise_;
    qint64 noiseBytes_ = 0;
    qint64 receivedBytes_ = 0;
    bool complete_ = false;
    bool overflowed_ = false;
};

#endif  // MAS_COMMON_REPLY_ASSEMBLER_H
