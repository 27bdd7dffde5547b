// Composing and reading whole frames with the driver's character rules.
#include "common/frame_codec.h"

#include "common/hex_rules.h"
#include "common/hex_table.h"

#include <cstring>

int encodeFrame(const unsigned char *bytes, int count, char *out)
{
    if (count < 0)
        count = 0;
    char *at = out;
    *at++ = FRAME_START;
    // Writes the characters and sums the bytes in one pass: 01 03 00 00 00 0A gives 0x0E, so the
    // LRC below is F2.
    const unsigned sum = encodeHexBytes(bytes, count, at);
    at += 2 * count;
    std::memcpy(at, hexByteChars(static_cast<unsigned char>(lrcOfSum(sum))), 2);
    at += 2;
    *at++ = FRAME_CR;
    *at++ = FRAME_LF;
    return static_cast<int>(at - out);
}

int decodeFrame(const char *frame, int length, unsigned char *bytes, int capacity, int *count)
{
    *count = 0;
    // The smallest frame: ":", the two LRC characters, CR LF.
    if (frame == nullptr || length < FRAME_ENVELOPE_CHARS || frame[0] != FRAME_START
        || frame[length - 2] != FRAME_CR || frame[length - 1] != FRAME_LF)
        return FRAME_UNDELIMITED;
    const int hexChars = length - 3;  // between ":" and CR LF, the LRC included
    for (int i = 1; i <= hexChars; ++i) {
        // Must come before decoding, as hexPairValue gives every byte a value and would read a
        // damaged character as a number.
        if (!isHexDigitChar(static_cast<unsigned char>(frame[i])))
            return FRAME_NOT_HEX;
    }
    if (hexChars % 2 != 0)
        return FRAME_ODD_CHARS;
    // A length of 17 gives 14 characters, so 6 message bytes and the LRC; the shortest frame, 5,
    // gives 0. Capacity is checked before anything is written to bytes.
    const int n = hexChars / 2 - 1;
    if (n > capacity)
        return FRAME_TOO_LONG;
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) {
        const int byte = hexPairValue(static_cast<unsigned char>(frame[1 + 2 * i]),
                                      static_cast<unsigned char>(frame[2 + 2 * i]));
        bytes[i] = static_cast<unsigned char>(byte);
        sum += static_cast<unsigned>(byte);
    }
    // The LRC pair sits just before CR LF, at positions 13 and 14 of a 17-character frame.
    const int sent = hexPairValue(static_cast<unsigned char>(frame[length - 4]),
                                  static_cast<unsigned char>(frame[length - 3]));
    *count = n;
    return sent == lrcOfSum(sum) ? FRAME_DECODED : FRAME_BAD_LRC;
}
