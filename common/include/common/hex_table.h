// The character rules of hex_rules.h served from tables, for the paths that
// every character of a request and of a reply passes through (up to a
// thousand of them a frame): a lookup costs a fraction of the rules'
// branches. Every frame field the driver reads is decoded with hexPairValue,
// and the bulk of every reply is written by encodeHexBytes. A test compares
// each table and encodeHexBytes with the plain rules over every byte.
#ifndef MAS_COMMON_HEX_TABLE_H
#define MAS_COMMON_HEX_TABLE_H

#include "common/nodiscard.h"

#include <cstddef>

// The tables are defined in hex_table.cpp alone: a constexpr member defined
// in the class would be an inline variable in C++17 code (the programs, the
// tests) but not in the library's C++11 code, and the two definitions would
// clash where both are linked. Hidden, so that code in other files reaches
// them directly rather than through the shared library's global offset table.
struct __attribute__((visibility("hidden"))) HexTable {
    // hexDigitRule of every byte.
    static const unsigned char DIGIT_VALUES[256];
    // The two characters of each byte value, high half first, at 2 * value.
    static const char BYTE_CHARS[2 * 256 + 1];
};

MAS_NODISCARD inline int hexDigitValue(unsigned char c) { return HexTable::DIGIT_VALUES[c]; }

MAS_NODISCARD inline int hexPairValue(unsigned char high, unsigned char low)
{
    return 16 * hexDigitValue(high) + hexDigitValue(low);
}

// The two characters of a byte value, high half first.
MAS_NODISCARD inline const char *hexByteChars(unsigned char value)
{
    return HexTable::BYTE_CHARS + 2 * static_cast<std::size_t>(value);
}

// Writes 2 * count characters into out; returns the sum of the bytes. What
// encodeHexBytesPlain does, from the table.
unsigned encodeHexBytes(const unsigned char *bytes, int count, char *out);

// The sum of the bytes that `pairs` pairs of characters stand for, each
// pair decoded by hexPairValue. What sumHexPairsPlain does, from the table.
MAS_NODISCARD unsigned sumHexPairs(const unsigned char *chars, int pairs);

#endif  // MAS_COMMON_HEX_TABLE_H
