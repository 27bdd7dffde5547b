/*
 * Serves one fixed kind of read without the driver, as the baseline for timings. serve decodes the
 * 17-character shape that request() builds, checks the LRC, encodes the constructor's four bytes
 * as the reply and passes the record through the queue to the host's copy.
 */
#include "floor.h"

#include "bench_frames.h"

namespace {

// The character rules written plainly, on the benchmark's side, so that the
// floor does not move when the driver's own code does.
inline unsigned digitValue(unsigned char c)
{
    if (c < 0x30 || c == 0x40)
        return 0;
    if (c < 0x40)
        return c - 0x30u;
    // 'A' (0x41) gives 10 and 'F' 15; the mask makes lowercase letters decode alike, 'a' being
    // 0x2A & 0x0F = 10.
    return (c - 0x37u) & 0x0F;
}

inline char digitChar(unsigned value)
{
    return static_cast<char>(value < 10 ? 0x30 + value : 0x37 + value);
}

constexpr int MESSAGE_BYTES = 6;
constexpr int REPLY_BYTES = 7;

}  // namespace

Floor::Floor() : words_{0x12, 0x34, 0xAB, 0xCD} {}

QByteArray Floor::request() { return benchframes::frame(benchframes::requestBytes(1, 3, 0, 2)); }

int Floor::serve(const QByteArray &request)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(request.constData());
    const int length = request.size();

    unsigned char message[MESSAGE_BYTES];
    unsigned sum = 0;
    for (int i = 0; i < MESSAGE_BYTES; ++i) {
        message[i] =
            static_cast<unsigned char>(16 * digitValue(in[1 + 2 * i]) + digitValue(in[2 + 2 * i]));
        sum += message[i];
    }
    const unsigned lrc = (0x100 - (sum & 0xFF)) & 0xFF;
    // The last four characters are the LRC pair and CR LF.
    if (in[length - 4] != digitChar(lrc >> 4) || in[length - 3] != digitChar(lrc & 0x0F))
        return 0;

    const unsigned char reply[REPLY_BYTES] = {
        message[0], message[1], 4, words_[0], words_[1], words_[2], words_[3],
    };
    char *out = composed_.frameData;
    *out++ = ':';
    sum = 0;
    for (unsigned char byte : reply) {
        sum += byte;
        *out++ = digitChar(byte >> 4);
        *out++ = digitChar(byte & 0x0F);
    }
    const unsigned replyLrc = (0x100 - (sum & 0xFF)) & 0xFF;
    *out++ = digitChar(replyLrc >> 4);
    *out++ = digitChar(replyLrc & 0x0F);
    *out++ = '\r';
    *out++ = '\n';
    composed_.frameLen = static_cast<int32_t>(out - composed_.frameData);

    // Emptying first keeps the queue at one record, so at(0) is this reply.
    queue_.clear();
    queue_.append(composed_);
    host_ = queue_.at(0);
    return host_.frameLen;
}
