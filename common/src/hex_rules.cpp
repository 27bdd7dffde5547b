#include "common/hex_rules.h"

unsigned encodeHexBytesPlain(const unsigned char *bytes, int count, char *out)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        out[2 * i] = hexDigitChar(bytes[i] >> 4);
        out[2 * i + 1] = hexDigitChar(bytes[i] & 0x0F);
        sum += bytes[i];
    }
    return sum;
}
