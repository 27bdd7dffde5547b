// The character rules of Modbus ASCII frames in their plain form: the digit
// value of every byte, the character of every digit, and the LRC. Whatever
// reads or writes a frame (the driver, the host program, the poll tool)
// follows these rules; hex_table.h serves the same rules from tables for the
// driver's hot paths, and a test compares the two over every byte.
#ifndef MAS_COMMON_HEX_RULES_H
#define MAS_COMMON_HEX_RULES_H

#include "common/nodiscard.h"

#include <cstdint>

// Every byte has a digit value; nothing is rejected. "0".."9" and ":".."?"
// give 0..15, "A".."F" and, 0x20 above them, "a".."f" give 10..15; bytes
// below "0" and "@" give 0, other bytes above "@" follow (byte - 0x37) mod 16.
// Masters that send lowercase data are served by this rule.
MAS_NODISCARD constexpr int hexDigitRule(unsigned char c)
{
    return c < 0x30 || c == 0x40 ? 0 : c < 0x40 ? c - 0x30 : (c - 0x37) & 0x0F;
}

// Only uppercase is ever written.
MAS_NODISCARD constexpr char hexDigitChar(int value)
{
    return static_cast<char>(value < 10 ? 0x30 + value : 0x37 + value);
}

// "0".."9", "A".."F", "a".."f": the characters a program that reads frames
// strictly (decodeFrame) accepts as digits.
MAS_NODISCARD constexpr bool isHexDigitChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Two's complement of the low 8 bits of a byte sum.
MAS_NODISCARD constexpr int lrcOfSum(unsigned sum) { return (256 - (sum & 0xFF)) & 0xFF; }

// The LRC of message bytes.
MAS_NODISCARD inline int lrcValue(const unsigned char *bytes, uint16_t count)
{
    unsigned sum = 0;
    for (uint16_t i = 0; i < count; ++i)
        sum += bytes[i];
    return lrcOfSum(sum);
}

// Writes the two characters of each of count bytes, high half first, into
// out (2 * count characters); returns the sum of the bytes. The plain twin
// of encodeHexBytes.
unsigned encodeHexBytesPlain(const unsigned char *bytes, int count, char *out);

// The sum of the bytes that `pairs` pairs of characters stand for, each
// pair read as 16 * hexDigitRule(first) + hexDigitRule(second). The plain
// twin of sumHexPairs.
MAS_NODISCARD unsigned sumHexPairsPlain(const unsigned char *chars, int pairs);

#endif  // MAS_COMMON_HEX_RULES_H
