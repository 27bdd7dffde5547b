// The character rules of the frames: hexadecimal digits in both directions
// and the LRC. Every frame field is decoded with hexPairValue and every
// character the driver writes comes from hexDigitChar.
#ifndef MODBUS_ASCII_SLAVE_FRAME_CHARS_H
#define MODBUS_ASCII_SLAVE_FRAME_CHARS_H

#include <cstdint>

// Every byte has a digit value; nothing is rejected. "0".."9" and ":".."?"
// give 0..15, "A".."F" and, 0x20 above them, "a".."f" give 10..15; bytes
// below "0" and "@" give 0, other bytes above "@" follow (byte - 0x37) mod 16.
// Masters that send lowercase data are served by this rule.
[[nodiscard]] inline int hexDigitValue(unsigned char c)
{
    if (c < 0x30 || c == 0x40)
        return 0;
    if (c < 0x40)
        return c - 0x30;
    return (c - 0x37) & 0x0F;
}

[[nodiscard]] inline int hexPairValue(unsigned char high, unsigned char low)
{
    return 16 * hexDigitValue(high) + hexDigitValue(low);
}

// Only uppercase is ever written.
[[nodiscard]] inline char hexDigitChar(int value)
{
    return static_cast<char>(value < 10 ? 0x30 + value : 0x37 + value);
}

// Two's complement of the low 8 bits of a byte sum.
[[nodiscard]] inline int lrcOfSum(unsigned sum)
{
    return (256 - (sum & 0xFF)) & 0xFF;
}

[[nodiscard]] inline int lrcValue(const unsigned char *bytes, uint16_t count)
{
    unsigned sum = 0;
    for (uint16_t i = 0; i < count; ++i)
        sum += bytes[i];
    return lrcOfSum(sum);
}

#endif  // MODBUS_ASCII_SLAVE_FRAME_CHARS_H
