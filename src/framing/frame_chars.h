// The character rules of the frames: hexadecimal digits in both directions
// and the LRC. Every frame field is decoded with hexPairValue and every
// character the driver writes comes from hexDigitChar.
//
// Both directions go through tables that the compiler fills from the rules
// below: every character of a request and of a reply, up to a thousand of
// them, passes through these rules, and a lookup costs a fraction of their
// branches.
#ifndef MODBUS_ASCII_SLAVE_FRAME_CHARS_H
#define MODBUS_ASCII_SLAVE_FRAME_CHARS_H

#include <cstdint>

// Every byte has a digit value; nothing is rejected. "0".."9" and ":".."?"
// give 0..15, "A".."F" and, 0x20 above them, "a".."f" give 10..15; bytes
// below "0" and "@" give 0, other bytes above "@" follow (byte - 0x37) mod 16.
// Masters that send lowercase data are served by this rule.
[[nodiscard]] constexpr int hexDigitRule(unsigned char c)
{
    if (c < 0x30 || c == 0x40)
        return 0;
    if (c < 0x40)
        return c - 0x30;
    return (c - 0x37) & 0x0F;
}

// Only uppercase is ever written.
[[nodiscard]] constexpr char hexDigitChar(int value)
{
    return static_cast<char>(value < 10 ? 0x30 + value : 0x37 + value);
}

struct HexDigitValues {
    unsigned char of[256];
};

[[nodiscard]] constexpr HexDigitValues makeHexDigitValues()
{
    HexDigitValues table{};
    for (int c = 0; c < 256; ++c)
        table.of[c] = static_cast<unsigned char>(hexDigitRule(static_cast<unsigned char>(c)));
    return table;
}

inline constexpr HexDigitValues HEX_DIGIT_VALUES = makeHexDigitValues();

// The two characters of each byte value, high half first.
struct HexByteChars {
    char of[256][2];
};

[[nodiscard]] constexpr HexByteChars makeHexByteChars()
{
    HexByteChars table{};
    for (int value = 0; value < 256; ++value) {
        table.of[value][0] = hexDigitChar(value >> 4);
        table.of[value][1] = hexDigitChar(value & 0x0F);
    }
    return table;
}

inline constexpr HexByteChars HEX_BYTE_CHARS = makeHexByteChars();

[[nodiscard]] inline int hexDigitValue(unsigned char c)
{
    return HEX_DIGIT_VALUES.of[c];
}

[[nodiscard]] inline int hexPairValue(unsigned char high, unsigned char low)
{
    return 16 * hexDigitValue(high) + hexDigitValue(low);
}

// Two's complement of the low 8 bits of a byte sum.
[[nodiscard]] inline int lrcOfSum(unsigned sum)
{
    return (256 - (sum & 0xFF)) & 0xFF;
}

// The LRC of message bytes.
[[nodiscard]] inline int lrcValue(const unsigned char *bytes, uint16_t count)
{
    unsigned sum = 0;
    for (uint16_t i = 0; i < count; ++i)
        sum += bytes[i];
    return lrcOfSum(sum);
}

#endif  // MODBUS_ASCII_SLAVE_FRAME_CHARS_H
