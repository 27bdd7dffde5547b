// The character rules of hex_rules.h served from tables, for the paths that
// every character of a request and of a reply passes through (up to a
// thousand of them a frame): a lookup costs a fraction of the rules'
// branches. Every frame field the driver reads is decoded with hexPairValue,
// and the bulk of every reply is written by encodeHexBytes. A test compares
// each table and encodeHexBytes with the plain rules over every byte.
#ifndef MAS_COMMON_HEX_TABLE_H
#define MAS_COMMON_HEX_TABLE_H

#include <cstddef>

struct HexTable {
    // hexDigitRule of every byte.
    // clang-format off
    static constexpr unsigned char DIGIT_VALUES[256] = {
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 0x00
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 0x10
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 0x20
         0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,  // 0x30
         0, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0x40
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0x50
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0x60
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0x70
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0x80
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0x90
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0xA0
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0xB0
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0xC0
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0xD0
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0xE0
         9, 10, 11, 12, 13, 14, 15,  0,  1,  2,  3,  4,  5,  6,  7,  8,  // 0xF0
    };
    // clang-format on

    // The two characters of each byte value, high half first, at 2 * value.
    static constexpr char BYTE_CHARS[2 * 256 + 1] = "000102030405060708090A0B0C0D0E0F"
                                                    "101112131415161718191A1B1C1D1E1F"
                                                    "202122232425262728292A2B2C2D2E2F"
                                                    "303132333435363738393A3B3C3D3E3F"
                                                    "404142434445464748494A4B4C4D4E4F"
                                                    "505152535455565758595A5B5C5D5E5F"
                                                    "606162636465666768696A6B6C6D6E6F"
                                                    "707172737475767778797A7B7C7D7E7F"
                                                    "808182838485868788898A8B8C8D8E8F"
                                                    "909192939495969798999A9B9C9D9E9F"
                                                    "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"
                                                    "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
                                                    "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF"
                                                    "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
                                                    "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF"
                                                    "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
};

[[nodiscard]] inline int hexDigitValue(unsigned char c) { return HexTable::DIGIT_VALUES[c]; }

[[nodiscard]] inline int hexPairValue(unsigned char high, unsigned char low)
{
    return 16 * hexDigitValue(high) + hexDigitValue(low);
}

// The two characters of a byte value, high half first.
[[nodiscard]] inline const char *hexByteChars(unsigned char value)
{
    return HexTable::BYTE_CHARS + 2 * static_cast<std::size_t>(value);
}

// Writes 2 * count characters into out; returns the sum of the bytes. What
// encodeHexBytesPlain does, from the table.
unsigned encodeHexBytes(const unsigned char *bytes, int count, char *out);

// The sum of the bytes that `pairs` pairs of characters stand for, each
// pair decoded by hexPairValue. What sumHexPairsPlain does, from the table.
[[nodiscard]] unsigned sumHexPairs(const unsigned char *chars, int pairs);

#endif  // MAS_COMMON_HEX_TABLE_H
