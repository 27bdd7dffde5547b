// Reading the fields of a received frame by position. The frame has passed
// validation, so it holds at least the 17 characters every field read here
// lies within, or a length check has been made for the data that follows.
#ifndef MODBUS_ASCII_SLAVE_FRAME_FIELDS_H
#define MODBUS_ASCII_SLAVE_FRAME_FIELDS_H

#include "framing/frame_chars.h"

#include <QByteArray>

// The byte written as the two characters at position and position + 1 of
// the frame's characters. Loops that store into LB or LW between their
// fields take the characters' address once and read through it: a store
// through an unsigned char pointer may change anything, so the QByteArray's
// data pointer would otherwise be read again for every field.
[[nodiscard]] inline int fieldByte(const char *frame, int position)
{
    const char *at = frame + position;
    return hexPairValue(static_cast<unsigned char>(at[0]), static_cast<unsigned char>(at[1]));
}

// The byte written as the two characters at position and position + 1.
[[nodiscard]] inline int fieldByte(const QByteArray &frame, int position)
{
    return fieldByte(frame.constData(), position);
}

// A big-endian two-byte field: four characters from position on.
[[nodiscard]] inline int fieldWord(const QByteArray &frame, int position)
{
    return 256 * fieldByte(frame, position) + fieldByte(frame, position + 2);
}

#endif  // MODBUS_ASCII_SLAVE_FRAME_FIELDS_H
