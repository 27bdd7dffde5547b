// Where the fields of a Modbus ASCII request sit, as character positions in
// the received frame, and the codes and limits that the frames carry.
//
//   position  0    1..2     3..4      5..8      9..12              13..14      15..
//             ":"  station  function  address   quantity or value  byte count  data
//   then the two LRC characters and CR LF at the end of the frame.
//
// Every field is two characters per byte, high half first; two-byte fields
// are big-endian.
#ifndef MAS_COMMON_FRAME_LAYOUT_H
#define MAS_COMMON_FRAME_LAYOUT_H

#include "common/nodiscard.h"

constexpr int POS_START = 0;
constexpr int POS_STATION = 1;
constexpr int POS_FUNCTION = 3;
constexpr int POS_ADDRESS = 5;
constexpr int POS_QUANTITY = 9;
constexpr int POS_DATA = 15;

constexpr char FRAME_START = ':';
constexpr char FRAME_CR = '\r';
constexpr char FRAME_LF = '\n';

constexpr int STATION_BROADCAST = 0;

constexpr int FC_READ_COILS = 1;
constexpr int FC_READ_DISCRETE_INPUTS = 2;
constexpr int FC_READ_HOLDING_REGISTERS = 3;
constexpr int FC_READ_INPUT_REGISTERS = 4;
constexpr int FC_WRITE_SINGLE_COIL = 5;
constexpr int FC_WRITE_SINGLE_REGISTER = 6;
constexpr int FC_WRITE_MULTIPLE_COILS = 15;
constexpr int FC_WRITE_MULTIPLE_REGISTERS = 16;
constexpr int FC_EXCEPTION_FLAG = 0x80;

constexpr int EXC_ILLEGAL_FUNCTION = 1;
constexpr int EXC_ILLEGAL_DATA_ADDRESS = 2;
constexpr int EXC_ILLEGAL_DATA_VALUE = 3;
constexpr int EXC_SERVER_DEVICE_FAILURE = 4;
constexpr int EXC_ACKNOWLEDGE = 5;
constexpr int EXC_SERVER_DEVICE_BUSY = 6;
// The standard's "memory parity error"; the driver answers a request whose
// LRC it finds wrong with it.
constexpr int EXC_LRC_ERROR = 8;
constexpr int EXC_GATEWAY_PATH_UNAVAILABLE = 0x0A;
constexpr int EXC_GATEWAY_TARGET_FAILED = 0x0B;

// The shortest frame: ":", six message bytes, two LRC characters, CR LF.
constexpr int MIN_FRAME_LENGTH = 17;
// ":" and the two LRC characters and CR LF around the message characters.
constexpr int FRAME_ENVELOPE_CHARS = 5;
// A write of several values without its data: ":", 12 field characters,
// the byte count, the LRC and CR LF.
constexpr int WRITE_MULTIPLE_BASE_LENGTH = 19;
// Station, function code and byte count before the data of a read reply.
constexpr int READ_REPLY_HEADER_BYTES = 3;

// Coils travel eight to a data byte, the lowest address in the lowest bit.
constexpr int COILS_PER_BYTE = 8;

// The value of a single coil write: on or off.
constexpr int COIL_ON = 0xFF00;
constexpr int COIL_OFF = 0x0000;

// The Modbus standard's limits of one request, which every slave serves and
// which our masters keep to.
constexpr int STD_MAX_READ_REGISTERS = 125;
constexpr int STD_MAX_READ_COILS = 2000;
constexpr int STD_MAX_WRITE_REGISTERS = 123;
constexpr int STD_MAX_WRITE_COILS = 1968;

// The largest reads this driver serves: all that a read reply's one-byte
// byte count can state, 127 words (254 bytes) or 2,040 coils (255 bytes).
constexpr int DRIVER_MAX_READ_REGISTERS = 127;
constexpr int DRIVER_MAX_READ_COILS = 2040;

// The data bytes that carry quantity coils.
MAS_NODISCARD constexpr int coilByteCount(int quantity)
{
    return (quantity + COILS_PER_BYTE - 1) / COILS_PER_BYTE;
}

// The characters of a frame that carries count message bytes.
MAS_NODISCARD constexpr int encodedFrameLength(int count)
{
    return 2 * count + FRAME_ENVELOPE_CHARS;
}

#endif  // MAS_COMMON_FRAME_LAYOUT_H
