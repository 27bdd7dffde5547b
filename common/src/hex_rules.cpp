/*
 * Converts between bytes and character pairs by computing each digit, summing the bytes on the
 * way.
 */
#include "common/hex_rules.h"

unsigned encodeHexBytesPlain(const unsigned char *bytes, int count, char *out)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        out[2 * i] = hexDigitChar(bytes[i] >> 4);
        out[2 * i + 1] = hexDigitChar(bytes[i] & 0x0F);
        sum += bytes[i];
    }
    // Not reduced to 8 bits; lrcOfSum does that.
    return sum;
}

unsigned sumHexPairsPlain(const unsigned char *chars, int pairs)
{
    unsigned sum = 0;
    for (int i = 0; i < pairs; ++i, chars += 2)
        sum += static_cast<unsigned>(16 * hexDigitRule(chars[0]) + hexDigitRule(chars[1]));
    return sum;
}
