// Moving values between the host's areas and a reply's or request's bytes:
// LW words into high-byte-first reply bytes, LB coils packed into reply
// bytes, and the checks whether LB already holds the coils of a data byte
// and LW the word of a request's four characters.
//
// Each operation has a fast form, which the handlers call, and a plain twin
// that states the rule; a table test compares the two over every input that
// matters. The fast forms exist because they pay for the largest requests,
// as measured by the request benchmarks (noted at each).
#ifndef MODBUS_ASCII_SLAVE_PACKING_H
#define MODBUS_ASCII_SLAVE_PACKING_H

#include "common/hex_table.h"
#include "common/nodiscard.h"

#include <cstring>

// Writes `count` LW words (each low byte first) as high byte, low byte.
void copyWordsHighByteFirst(const unsigned char *words, int count, unsigned char *out);
void copyWordsHighByteFirstPlain(const unsigned char *words, int count, unsigned char *out);

// Packs `count` LB bytes into ceil(count / 8) bytes: LB byte 8j + k enters
// byte j shifted left by k, and what carries past bit 7 is dropped
// (deliberate: each LB byte counts with its whole value; hosts that store
// only 0 and 1 get the plain bit packing).
void packCoils(const unsigned char *coils, int count, unsigned char *out);
void packCoilsPlain(const unsigned char *coils, int count, unsigned char *out);

// The eight LB bytes that hold the coils of each data byte's value: byte k
// is bit k.
struct CoilBytes {
    unsigned char of[256][8];
};

// Defined in packing.cpp alone and hidden, as hex_table.h's tables are.
struct __attribute__((visibility("hidden"))) CoilTable {
    static const CoilBytes BYTES;
};

// Whether the eight LB bytes from `coils` on hold bit k of `data` in byte k
// (as 0 or 1), so that writing the data byte would change none of them. One
// comparison of eight bytes against a table row, inlined into the write
// loop, in place of eight coil by coil (what it saves is measured in
// bench/README.md).
MAS_NODISCARD inline bool holdsCoilsOf(const unsigned char *coils, int data)
{
    return std::memcmp(coils, CoilTable::BYTES.of[data & 0xFF], 8) == 0;
}
MAS_NODISCARD bool holdsCoilsOfPlain(const unsigned char *coils, int data);

// The value that the four characters from `chars` on stand for (high byte
// first, each pair decoded by hexPairValue) when the LW word at `word` (low
// byte first) holds another; -1 when writing it would change nothing. The
// word's own characters (in capitals, as masters write them) are compared
// with the request's first, one table entry per byte, so that an unchanged
// word is not decoded: an unchanged write of many words is where a request
// spends most (bench/README.md). Other characters are decoded.
MAS_NODISCARD inline int changedWordValue(const unsigned char *word, const char *chars)
{
    if (std::memcmp(chars, hexByteChars(word[1]), 2) == 0
        && std::memcmp(chars + 2, hexByteChars(word[0]), 2) == 0)
        return -1;
    const int value = 256
            * hexPairValue(static_cast<unsigned char>(chars[0]),
                           static_cast<unsigned char>(chars[1]))
        + hexPairValue(static_cast<unsigned char>(chars[2]), static_cast<unsigned char>(chars[3]));
    return value == (word[0] | word[1] << 8) ? -1 : value;
}
MAS_NODISCARD int changedWordValuePlain(const unsigned char *word, const char *chars);

#endif  // MODBUS_ASCII_SLAVE_PACKING_H
