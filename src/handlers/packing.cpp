#include "handlers/packing.h"

#include "common/frame_layout.h"
#include "common/hex_rules.h"

#include <cstdint>
#include <cstring>

namespace {

// The coil table's rows, one for each data value from a pack of the values
// 0..255: a C++11 constexpr function is one return statement, without loops.
template <int... Data>
struct Values {
};
// Values<0, 1, ..., N - 1>, as ValuesTo<N>::Type.
template <int N, int... Data>
struct ValuesTo : ValuesTo<N - 1, N - 1, Data...> {
};
template <int... Data>
struct ValuesTo<0, Data...> {
    typedef Values<Data...> Type;
};

constexpr unsigned char bit(int data, int k) { return static_cast<unsigned char>((data >> k) & 1); }

template <int... Data>
constexpr CoilBytes coilTable(Values<Data...>)
{
    return CoilBytes{{{bit(Data, 0), bit(Data, 1), bit(Data, 2), bit(Data, 3), bit(Data, 4),
                       bit(Data, 5), bit(Data, 6), bit(Data, 7)}...}};
}

}  // namespace

// Made by the compiler: a constant, in the library's read-only data.
const CoilBytes CoilTable::BYTES = coilTable(ValuesTo<256>::Type());

namespace {

// Eight bytes as one number, the first byte lowest.
uint64_t littleEndian64(const unsigned char *bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

void storeLittleEndian64(unsigned char *out, uint64_t value)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    std::memcpy(out, &value, sizeof value);
}

unsigned packBits(const unsigned char *coils, int count)
{
    unsigned packed = 0;
    for (int k = 0; k < count; ++k)
        packed += static_cast<unsigned>(coils[k]) << k;
    return packed;
}

// The packed byte of eight coils without a shift and an add per coil. First
// each pair of bytes becomes one 16-bit lane holding byte 2i + 2 * byte 2i+1
// (at most 765). Multiplying by PAIR_SHIFTS then moves lane i to bit 56 + 2i
// of the product; the other partial products lie either above bit 63 or,
// all together, below 765 * 1.32 * 2^46 < 2^56, so nothing carries into the
// top byte, which is the sum modulo 256.
unsigned packEightCoils(uint64_t bytes)
{
    constexpr uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFull;
    constexpr uint64_t ODD_BYTES = 0xFF00FF00FF00FF00ull;
    constexpr uint64_t PAIR_SHIFTS = (1ull << 56) | (1ull << 42) | (1ull << 28) | (1ull << 14);
    const uint64_t pairs = (bytes & EVEN_BYTES) + ((bytes & ODD_BYTES) >> 7);
    return static_cast<unsigned>((pairs * PAIR_SHIFTS) >> 56);
}

// Eight coils that each hold 0 or 1, as hosts store them: multiplied by
// BIT_GATHER, byte k's bit lands on bit 56 + k of the product, and the
// partial products below it stay under 2^56, so the top byte is the packed
// byte.
constexpr uint64_t NOT_BIT_0 = 0xFEFEFEFEFEFEFEFEull;
constexpr uint64_t BIT_GATHER = 0x0102040810204080ull;

unsigned packEightBinaryCoils(uint64_t bytes)
{
    return static_cast<unsigned>((bytes * BIT_GATHER) >> 56);
}

}  // namespace

// Four words a round, each 64-bit number's bytes swapped pairwise, instead
// of a byte at a time (bench/README.md has what it saves).
void copyWordsHighByteFirst(const unsigned char *words, int count, unsigned char *out)
{
    constexpr uint64_t LOW_BYTES = 0x00FF00FF00FF00FFull;
    int i = 0;
    for (; i + 4 <= count; i += 4, words += 8, out += 8) {
        const uint64_t four = littleEndian64(words);
        storeLittleEndian64(out, ((four & LOW_BYTES) << 8) | ((four >> 8) & LOW_BYTES));
    }
    copyWordsHighByteFirstPlain(words, count - i, out);
}

void copyWordsHighByteFirstPlain(const unsigned char *words, int count, unsigned char *out)
{
    for (int i = 0; i < count; ++i) {
        out[2 * i] = words[2 * i + 1];
        out[2 * i + 1] = words[2 * i];
    }
}

// Thirty-two coils a round: when all of them hold 0 or 1, as hosts store
// them, each eight are gathered with one multiplication; a round with any
// other value takes the pairwise sum. Coil by coil, a long read costs
// several times as much (bench/README.md).
void packCoils(const unsigned char *coils, int count, unsigned char *out)
{
    const int fullBytes = count / COILS_PER_BYTE;
    int j = 0;
    for (; j + 4 <= fullBytes; j += 4) {
        const unsigned char *from = coils + COILS_PER_BYTE * j;
        const uint64_t a = littleEndian64(from);
        const uint64_t b = littleEndian64(from + 8);
        const uint64_t c = littleEndian64(from + 16);
        const uint64_t d = littleEndian64(from + 24);
        if (((a | b | c | d) & NOT_BIT_0) == 0) {
            out[j] = static_cast<unsigned char>(packEightBinaryCoils(a));
            out[j + 1] = static_cast<unsigned char>(packEightBinaryCoils(b));
            out[j + 2] = static_cast<unsigned char>(packEightBinaryCoils(c));
            out[j + 3] = static_cast<unsigned char>(packEightBinaryCoils(d));
        } else {
            out[j] = static_cast<unsigned char>(packEightCoils(a));
            out[j + 1] = static_cast<unsigned char>(packEightCoils(b));
            out[j + 2] = static_cast<unsigned char>(packEightCoils(c));
            out[j + 3] = static_cast<unsigned char>(packEightCoils(d));
        }
    }
    packCoilsPlain(coils + COILS_PER_BYTE * j, count - COILS_PER_BYTE * j, out + j);
}

void packCoilsPlain(const unsigned char *coils, int count, unsigned char *out)
{
    for (int j = 0; COILS_PER_BYTE * j < count; ++j) {
        const int n = count - COILS_PER_BYTE * j;
        out[j] = static_cast<unsigned char>(
            packBits(coils + COILS_PER_BYTE * j, n < COILS_PER_BYTE ? n : COILS_PER_BYTE));
    }
}

bool holdsCoilsOfPlain(const unsigned char *coils, int data)
{
    for (int k = 0; k < COILS_PER_BYTE; ++k) {
        if (coils[k] != ((data >> k) & 1))
            return false;
    }
    return true;
}

int changedWordValuePlain(const unsigned char *word, const char *chars)
{
    int value = 0;
    for (int i = 0; i < 4; ++i)
        value = 16 * value + hexDigitRule(static_cast<unsigned char>(chars[i]));
    const int held = word[0] + 256 * word[1];
    return value == held ? -1 : value;
}
