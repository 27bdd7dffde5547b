// The frames of a conformance run: requests built from their bytes, the
// ways a check damages them, the reading of a reply and the words a report
// shows frames and values in. No line, no state.
#ifndef MAS_POLL_CONFORMANCE_FRAMES_H
#define MAS_POLL_CONFORMANCE_FRAMES_H

#include "common/frame_codec.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <initializer_list>

// The two kinds of scratch values: holding registers and coils.
enum class Area { Registers, Coils };

// Station, function, then two-byte fields, big-endian.
QByteArray message(int station, int function, std::initializer_list<int> words);

// Function 16 (registers) or 15 (coils) with these values and the right
// byte count; coils packed eight to a byte, the padding bits zero.
QByteArray writeManyMessage(int station, Area area, int start, const QVector<quint16> &values);

// ":", the bytes in capitals, their LRC, CR LF.
QByteArray frameOf(const QByteArray &bytes);

// The frame with another LRC than its bytes give.
QByteArray withWrongLrc(const QByteArray &frame);
// The message characters in lowercase, the LRC as it was.
QByteArray withLowercaseDigits(const QByteArray &frame);
// The LRC in lowercase, the rest as it was.
QByteArray withLowercaseLrc(const QByteArray &frame);
// The message of bytes with one character more before the LRC (extra), an
// odd count of message characters; the LRC is that of bytes.
QByteArray withOneCharacterMore(const QByteArray &bytes, char extra);
// The message of bytes but for the low half of its last byte: an odd count
// of message characters, the LRC that of the whole bytes before the last.
QByteArray withOneCharacterLess(const QByteArray &bytes);
// The frame ending in LF alone.
QByteArray withoutCr(const QByteArray &frame);

bool hasLowercase(const QByteArray &bytes);

struct Decoded {
    int result = FRAME_UNDELIMITED;
    QByteArray bytes;
};
Decoded decoded(const QByteArray &frame);

int byteAt(const QByteArray &bytes, int at);

// The values a read reply's data bytes carry: words high byte first; coils
// eight to a byte, lowest address in the lowest bit.
QVector<quint16> valuesOf(Area area, const QByteArray &data, int count);
// The bits of the last data byte beyond count coils.
int paddingBits(const QByteArray &data, int count);

// "1 coil", "3 coils".
QString plural(int n, const char *one, const char *many);
// "0x00FF" for a register, "1" for a coil.
QString valueText(Area area, int value);
QString hexWord(int value);
// A frame as a report shows it: quoted, and a long one cut in the middle.
QString shownFrame(const QByteArray &frame);

#endif  // MAS_POLL_CONFORMANCE_FRAMES_H
