#include "common/hex_table.h"

#include "common/hex_rules.h"

#include <cstring>

// The tables' one definition, for the lookups that take their address.
constexpr unsigned char HexTable::DIGIT_VALUES[256];
constexpr char HexTable::BYTE_CHARS[2 * 256 + 1];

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
