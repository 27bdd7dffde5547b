// A received request, decoded once by the dispatcher from the frame that
// passed validation, and handed to the handlers. A frame of at least
// MIN_FRAME_LENGTH characters holds every field read here.
#ifndef MODBUS_ASCII_SLAVE_REQUEST_H
#define MODBUS_ASCII_SLAVE_REQUEST_H

#include "common/frame_layout.h"
#include "common/hex_table.h"
#include "common/nodiscard.h"

#include <QByteArray>

struct Request {
    int station;
    int functionCode;
    int start;          // the address field
    int quantity;       // the quantity field; the value of a single write
    const char *data;   // the characters of the data after the byte count
    const char *chars;  // the whole frame, from ":" to LF
    int length;         // its characters
};

// The byte written as the two characters at position and position + 1.
MAS_NODISCARD inline int fieldByte(const char *chars, int position)
{
    return hexPairValue(static_cast<unsigned char>(chars[position]),
                        static_cast<unsigned char>(chars[position + 1]));
}

// A big-endian two-byte field: four characters from position on.
MAS_NODISCARD inline int fieldWord(const char *chars, int position)
{
    return 256 * fieldByte(chars, position) + fieldByte(chars, position + 2);
}

MAS_NODISCARD inline Request decodeRequest(const QByteArray &frame)
{
    const char *chars = frame.constData();
    return {fieldByte(chars, POS_STATION),
            fieldByte(chars, POS_FUNCTION),
            fieldWord(chars, POS_ADDRESS),
            fieldWord(chars, POS_QUANTITY),
            chars + POS_DATA,
            chars,
            static_cast<int>(frame.size())};
}

// Byte `index` of the data. Loops that store into LB or LW between their
// reads take request.data into a local first: a store through an unsigned
// char pointer may change anything, the request's members included, so they
// would otherwise be read again for every byte.
MAS_NODISCARD inline int dataByte(const char *data, int index)
{
    return fieldByte(data, 2 * index);
}

#endif  // MODBUS_ASCII_SLAVE_REQUEST_H
