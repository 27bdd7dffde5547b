// The three ways a reply is composed and queued for the host: an encoded
// reply, an exception reply, and the echo of the request. Each call leaves
// exactly one record in sendFrameList, the new reply: the reply to a new
// request takes the place of whatever an earlier one left queued.
#ifndef MODBUS_ASCII_SLAVE_REPLY_H
#define MODBUS_ASCII_SLAVE_REPLY_H

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/nodiscard.h"

#include <modbus_ascii_slave/intf.h>

// The characters a record's frameData holds.
constexpr int MAX_RECORD_CHARS = static_cast<int>(sizeof(FRAME_PRO::frameData));

// The one rule for a reply that frameData could not hold: the request is
// refused, with this code, before anything is locked or stored. Only echoes
// can be that long (a read's reply is bounded by its quantity limit).
constexpr int EXC_REPLY_TOO_LONG = EXC_ILLEGAL_DATA_VALUE;

MAS_NODISCARD constexpr bool fitsInRecord(int characters) { return characters <= MAX_RECORD_CHARS; }

// Encodes the reply bytes (station, function code, data; without LRC) as
// ":", two uppercase characters per byte, the LRC, CR LF. A reply whose
// encoding would not fit frameData is refused (EXC_REPLY_TOO_LONG for the
// function code in byte 1); the handlers never ask for one.
void dataReturnFrame(const unsigned char *bytes, int count);

// Exception reply: stationNo, the function code with 0x80 set, the code.
void errorReturnFrame(int functionCode, int exceptionCode);

// The received frame itself, every character as it arrived. The handlers
// refuse a frame longer than frameData before they get here; one that gets
// here all the same is refused as dataReturnFrame refuses.
void echoReturnFrame(const unsigned char *frame, int length);

#endif  // MODBUS_ASCII_SLAVE_REPLY_H
