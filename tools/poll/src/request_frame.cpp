/*
 * Builds the bytes of a request, station, function, address and then what the function needs, and
 * has encodeFrame turn them into the finished frame. The options must already fit the function, as
 * nothing is checked here.
 */
#include "request_frame.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"

#include <vector>

namespace {

// High byte first: 300 becomes 0x01, 0x2C.
void appendWord(std::vector<unsigned char> *bytes, int value)
{
    bytes->push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    bytes->push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace

QByteArray requestFrame(const PollOptions &o)
{
    std::vector<unsigned char> bytes;
    bytes.push_back(static_cast<unsigned char>(o.station));
    bytes.push_back(static_cast<unsigned char>(o.function));
    appendWord(&bytes, o.address);
    switch (o.function) {
    case FC_WRITE_SINGLE_COIL:
        appendWord(&bytes, o.bits.value(0) ? COIL_ON : COIL_OFF);
        break;
    case FC_WRITE_SINGLE_REGISTER:
        appendWord(&bytes, o.words.value(0));
        break;
    case FC_WRITE_MULTIPLE_COILS: {
        appendWord(&bytes, o.quantity);
        // Eight coils a byte, rounded up: 10 coils take 2 bytes.
        const int byteCount = coilByteCount(o.quantity);
        bytes.push_back(static_cast<unsigned char>(byteCount));
        for (int j = 0; j < byteCount; ++j) {
            unsigned char packed = 0;
            // The first coil goes into the lowest bit, so 1, 0, 1, 1 packs to 0x0D. The second
            // condition stops at the last coil and leaves the remaining bits 0.
            for (int k = 0; k < 8 && 8 * j + k < o.bits.size(); ++k) {
                if (o.bits.at(8 * j + k))
                    packed |= static_cast<unsigned char>(1u << k);
            }
            bytes.push_back(packed);
        }
        break;
    }
    case FC_WRITE_MULTIPLE_REGISTERS:
        appendWord(&bytes, o.quantity);
        // The byte count must fit in one byte and match the words that follow, so words needs
        // exactly quantity entries.
        bytes.push_back(static_cast<unsigned char>(2 * o.quantity));
        for (const quint16 word : o.words)
            appendWord(&bytes, word);
        break;
    default:  // the reads
        appendWord(&bytes, o.quantity);
        break;
    }
    // Sized beforehand, because encodeFrame writes straight into the array's buffer.
    QByteArray frame(encodedFrameLength(static_cast<int>(bytes.size())), '\0');
    encodeFrame(bytes.data(), static_cast<int>(bytes.size()), frame.data());
    return frame;
}
