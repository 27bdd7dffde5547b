#include "common/hex_table.h"

#include "common/hex_rules.h"

#include <cstring>

// hexDigitRule of every byte.
// clang-format off
const unsigned char HexTable::DIGIT_VALUES[256] = {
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
const char HexTable::BYTE_CHARS[2 * 256 + 1] = "000102030405060708090A0B0C0D0E0F"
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

namespace {

inline unsigned encodeByte(unsigned char byte, char *out)
{
    std::memcpy(out, hexByteChars(byte), 2);
    return byte;
}

}  // namespace

// Each byte's two characters from the table, four bytes a round: the plain
// rule's branches cost most of a long read's reply, and one byte a round
// spends a third of the time counting the loop (bench/README.md).
unsigned encodeHexBytes(const unsigned char *bytes, int count, char *out)
{
    unsigned sum = 0;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        sum += encodeByte(bytes[i], out + 2 * i);
        sum += encodeByte(bytes[i + 1], out + 2 * i + 2);
        sum += encodeByte(bytes[i + 2], out + 2 * i + 4);
        sum += encodeByte(bytes[i + 3], out + 2 * i + 6);
    }
    return sum + encodeHexBytesPlain(bytes + i, count - i, out + 2 * i);
}

// The high and the low characters of four pairs a round, summed apart (the
// high sum counts sixteen times): no shift and no loop step per pair.
unsigned sumHexPairs(const unsigned char *chars, int pairs)
{
    const unsigned char *value = HexTable::DIGIT_VALUES;
    unsigned high = 0;
    unsigned low = 0;
    int i = 0;
    for (; i + 4 <= pairs; i += 4, chars += 8) {
        high += value[chars[0]] + value[chars[2]] + value[chars[4]] + value[chars[6]];
        low += value[chars[1]] + value[chars[3]] + value[chars[5]] + value[chars[7]];
    }
    for (; i < pairs; ++i, chars += 2) {
        high += value[chars[0]];
        low += value[chars[1]];
    }
    return 16 * high + low;
}
