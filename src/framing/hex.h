// Bytes written as hexadecimal characters, the bulk of every reply: two
// uppercase characters per byte (frame_chars.h), and the bytes' sum for the
// LRC. The fast form is what replies use; its plain twin states the rule,
// and a table test compares the two.
#ifndef MODBUS_ASCII_SLAVE_HEX_H
#define MODBUS_ASCII_SLAVE_HEX_H

// Writes 2 * count characters into out; returns the sum of the bytes.
unsigned encodeHexBytes(const unsigned char *bytes, int count, char *out);
unsigned encodeHexBytesPlain(const unsigned char *bytes, int count, char *out);

// The sum of the bytes that `pairs` pairs of characters stand for, each
// pair decoded by hexPairValue.
[[nodiscard]] unsigned sumHexPairs(const unsigned char *chars, int pairs);

#endif  // MODBUS_ASCII_SLAVE_HEX_H
