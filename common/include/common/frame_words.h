// A frame in words, for every trace and monitor of ours: "read 10 holding
// registers from 0", "write coil 17 on", "10 holding registers from 0: 1, 2,
// ...", "exception 2 (illegal data address) to read holding registers", and
// for a frame the driver refuses, why ("bad LRC: 00 where FB is due").
//
// A request and its reply carry the same function code, and a read's reply
// can look like a request, so a frame is read in a direction: to the slave
// or from it. A reply is read best beside the request it answers (a read's
// reply says neither the first address nor, for coils, the exact number).
// No I/O.
#ifndef MAS_COMMON_FRAME_WORDS_H
#define MAS_COMMON_FRAME_WORDS_H

#include "common/frame_direction.h"
#include "common/register_format.h"

#include <QByteArray>
#include <QString>

// Why a frame is refused, in the order the checks are made.
enum class FrameFault {
    None,
    TooShort,      // fewer characters than the shortest frame of its direction
    NoStart,       // no ":" first
    NoEnd,         // no CR LF last
    OddLength,     // an odd number of characters between ":" and CR LF (read all the same)
    NotHex,        // a character between ":" and CR LF is no hexadecimal digit
    LowercaseLrc,  // the right LRC, but in lowercase letters, which the driver refuses
    BadLrc         // the LRC is not that of the bytes
};

// "too short", "no \":\" first", ..., "bad LRC"; empty for None.
QString frameFaultName(FrameFault fault);

// How the registers in a frame are shown.
struct WordsFormat {
    RegisterFormat format = RegisterFormat::Unsigned;
    bool lowWordFirst = false;
};

struct FrameReading {
    FrameFault fault = FrameFault::None;
    int station = -1;   // -1 when the frame is too damaged to tell
    int function = -1;  // as it came, exception flag included
    int exception = 0;  // the code of an exception reply
    QString what;       // the frame in words, without its station
    QString words;      // "station 1: " and what

    // Station and function are known: the frame is whole, its LRC and an
    // odd length aside.
    bool hasFields() const { return station >= 0; }
};

// The shortest frames: a request of six bytes, an exception reply of three.
constexpr int MIN_REQUEST_CHARS = 17;
constexpr int MIN_REPLY_CHARS = 11;

// Reads frame, ":" to CR LF, sent in direction; request, when given, is the
// request that a reply answers.
FrameReading readFrame(const QByteArray &frame, FrameDirection direction,
                       const QByteArray &request = QByteArray(),
                       const WordsFormat &format = WordsFormat());

// The frame quoted as the traces show it and its words after " -- ":
// "\":01030000000AF2\\r\\n\" -- station 1: read 10 holding registers from 0".
QString tracedFrame(const QByteArray &frame, FrameDirection direction,
                    const QByteArray &request = QByteArray(),
                    const WordsFormat &format = WordsFormat());

#endif  // MAS_COMMON_FRAME_WORDS_H
