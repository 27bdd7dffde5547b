// The three ways a reply is composed and queued for the host: an encoded
// reply, an exception reply, and the echo of the request. Each call appends
// exactly one record to sendFrameList; emptying the queue is the dispatcher's.
#ifndef MODBUS_ASCII_SLAVE_REPLY_H
#define MODBUS_ASCII_SLAVE_REPLY_H

#include <QByteArray>

// Encodes the reply bytes (station, function code, data; without LRC) as
// ":", two uppercase characters per byte, the LRC, CR LF. More than
// MAX_REPLY_BYTES cannot be held by frameData; such a reply is turned into
// an exception reply with code 4 for the function code in byte 1.
void dataReturnFrame(const unsigned char *bytes, int count);

// Exception reply: stationNo, the function code with 0x80 set, the code.
void errorReturnFrame(int functionCode, int exceptionCode);

// The received frame itself, every character as it arrived. A frame longer
// than frameData is turned into an exception reply with code 4; the handlers
// refuse such requests before they get here.
void echoReturnFrame(const unsigned char *frame, int length);

#endif  // MODBUS_ASCII_SLAVE_REPLY_H
