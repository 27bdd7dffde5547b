// Moving values between the host's areas and a reply's or request's bytes:
// LW words into high-byte-first reply bytes, LB coils packed into reply
// bytes, and the check whether LB already holds the coils of a data byte.
//
// Each operation has a fast form, which the handlers call, and a plain twin
// that states the rule; a table test compares the two over every input that
// matters. The fast forms exist because they pay for the largest requests,
// as measured by the request benchmarks (noted at each).
#ifndef MODBUS_ASCII_SLAVE_PACKING_H
#define MODBUS_ASCII_SLAVE_PACKING_H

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

[[nodiscard]] constexpr CoilBytes makeCoilBytes()
{
    CoilBytes table{};
    for (int data = 0; data < 256; ++data) {
        for (int k = 0; k < 8; ++k)
            table.of[data][k] = static_cast<unsigned char>((data >> k) & 1);
    }
    return table;
}

inline constexpr CoilBytes COIL_BYTES = makeCoilBytes();

// Whether the eight LB bytes from `coils` on hold bit k of `data` in byte k
// (as 0 or 1), so that writing the data byte would change none of them. One
// comparison of eight bytes against a table row, inlined into the write
// loop: coil by coil, an unchanged write of many coils costs about three
// times as much (bench/README.md).
[[nodiscard]] inline bool holdsCoilsOf(const unsigned char *coils, int data)
{
    return std::memcmp(coils, COIL_BYTES.of[data & 0xFF], 8) == 0;
}
[[nodiscard]] bool holdsCoilsOfPlain(const unsigned char *coils, int data);

#endif  // MODBUS_ASCII_SLAVE_PACKING_H
