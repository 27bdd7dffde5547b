#include "info_text.h"

#include <algorithm>
#include <cstdint>

namespace {

char *writeDecimal(char *out, int32_t value)
{
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    // frameInt6 and frameInt7 are 0 in every reply this driver queues, and
    // one digit needs no digit buffer.
    if (magnitude < 10) {
        *out++ = static_cast<char>('0' + magnitude);
        return out;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

}  // namespace

// Built by hand, without the intermediate strings of QString::arg and its
// number formatting through QLocale, which cost every request that finds a
// reply queued several times what serving it costs (bench/README.md).
void reportQueuedReply(QString &info, int frameLength, const FRAME_PRO &queued)
{
    char numbers[3 * 12];
    char *end = writeDecimal(numbers, frameLength);
    *end++ = ',';
    end = writeDecimal(end, queued.frameInt6);
    *end++ = ',';
    end = writeDecimal(end, queued.frameInt7);
    *end++ = ',';
    const int count = static_cast<int>(end - numbers);
    const QString &text = queued.frameText;
    info.resize(count + text.size());
    QChar *out = info.data();
    for (int i = 0; i < count; ++i)
        out[i] = QLatin1Char(numbers[i]);
    std::copy(text.constData(), text.constData() + text.size(), out + count);
}

QString queuedReplyReportPlain(int frameLength, const FRAME_PRO &queued)
{
    return QString::fromLatin1("%1,%2,%3,")
               .arg(frameLength)
               .arg(queued.frameInt6)
               .arg(queued.frameInt7)
        + queued.frameText;
}
