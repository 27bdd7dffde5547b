#include "framing/hex.h"

#include "framing/frame_chars.h"

#include <cstring>

namespace {

inline unsigned encodeByte(unsigned char byte, char *out)
{
    std::memcpy(out, HEX_BYTE_CHARS.of[byte], 2);
    return byte;
}

}  // namespace

// Each byte's two characters from the table, four bytes a round. The 253
// reply bytes of a 2,000-coil read cost 3,990 instructions more with the
// plain rule, and about 250 more with one byte a round, whose loop counting
// was a third of the cost.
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

unsigned sumHexPairs(const unsigned char *chars, int pairs)
{
    unsigned sum = 0;
    for (int i = 0; i < pairs; ++i, chars += 2)
        sum += static_cast<unsigned>(hexPairValue(chars[0], chars[1]));
    return sum;
}
