// Whole frames as plain characters, for the programs that speak to the
// driver from the other end of the line: a master composing requests and
// reading replies, a host counting what it sees. Built on the same character
// rules and LRC as the driver (hex_rules.h), without Qt.
//
// Unlike the driver's own decoding, which gives every byte a digit value,
// decodeFrame refuses characters that are not hexadecimal digits: a program
// that reads a reply must tell a damaged frame from a good one. Both cases
// of "A".."F" are read, in the LRC as well.
#ifndef MAS_COMMON_FRAME_CODEC_H
#define MAS_COMMON_FRAME_CODEC_H

#include "common/frame_layout.h"
#include "common/nodiscard.h"

// Results of decodeFrame.
constexpr int FRAME_DECODED = 0;
constexpr int FRAME_UNDELIMITED = 1;  // no ":" first, no CR LF last, or too short
constexpr int FRAME_NOT_HEX = 2;      // a character between ":" and CR LF is no hex digit
constexpr int FRAME_ODD_CHARS = 3;    // an odd number of characters between ":" and CR LF
constexpr int FRAME_TOO_LONG = 4;     // more message bytes than the caller has room for
constexpr int FRAME_BAD_LRC = 5;      // well formed, but the LRC is not that of the bytes

// Writes ":", two uppercase characters per byte, the LRC and CR LF into out,
// which has room for encodedFrameLength(count) characters; returns that
// length. A negative count is taken as 0.
int encodeFrame(const unsigned char *bytes, int count, char *out);

// Reads the message bytes of the frame of length characters into bytes,
// which has room for capacity of them, and their number into *count. On
// FRAME_BAD_LRC the bytes and *count are filled in all the same, so that the
// caller can say whose frame it was; on every other result but
// FRAME_DECODED, *count is 0. Never reads outside frame[0..length).
MAS_NODISCARD int decodeFrame(const char *frame, int length, unsigned char *bytes, int capacity,
                              int *count);

#endif  // MAS_COMMON_FRAME_CODEC_H
