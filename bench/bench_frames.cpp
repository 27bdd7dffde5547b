/*
 * Encodes message bytes as Modbus ASCII text, from colon to CR LF; the right and the wrong frame
 * share one encoder and differ only in the LRC handed to it.
 */
#include "bench_frames.h"

namespace benchframes {

namespace {

char hexChar(unsigned value)
{
    return "0123456789ABCDEF"[value & 0x0F];
}

void appendByte(QByteArray &out, unsigned value)
{
    out.append(hexChar(value >> 4));
    out.append(hexChar(value));
}

unsigned lrcOf(const std::vector<unsigned char> &message)
{
    unsigned sum = 0;
    for (unsigned char byte : message)
        sum += byte;
    // Two's complement of the byte sum: 01 03 00 00 00 02 adds up to 6 and gives FA. The outer
    // mask turns 0x100 into 0.
    return (0x100 - (sum & 0xFF)) & 0xFF;
}

QByteArray frameWithLrc(const std::vector<unsigned char> &message, unsigned lrc)
{
    QByteArray out;
    out.reserve(static_cast<int>(2 * message.size() + 5));
    out.append(':');
    for (unsigned char byte : message)
        appendByte(out, byte);
    appendByte(out, lrc);
    out.append("\r\n");
    return out;
}

}  // namespace

QByteArray frame(const std::vector<unsigned char> &message)
{
    return frameWithLrc(message, lrcOf(message));
}

QByteArray frameWithWrongLrc(const std::vector<unsigned char> &message)
{
    // Adding one can't give the right LRC again, and the mask wraps FF to 00.
    return frameWithLrc(message, (lrcOf(message) + 1) & 0xFF);
}

std::vector<unsigned char> request(unsigned station, unsigned functionCode, unsigned first,
                                   unsigned second)
{
    return {
        static_cast<unsigned char>(station),
        static_cast<unsigned char>(functionCode),
        static_cast<unsigned char>(first >> 8),
        static_cast<unsigned char>(first & 0xFF),
        static_cast<unsigned char>(second >> 8),
        static_cast<unsigned char>(second & 0xFF),
    };
}

}  // namespace benchframes
