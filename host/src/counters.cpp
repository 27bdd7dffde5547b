/*
 * Turns frame tallies into report rows and text, and reads single frames for the facts behind such
 * tallies. report() lays out what rows() gives. The frameFacts functions keep no state: station()
 * reads two characters directly, while hasBadLrc() and exceptionCode() rely on decode(), which
 * runs the strict frame decoder into a local buffer.
 */
#include "counters.h"

#include "trace.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/hex_rules.h"
#include "common/hex_table.h"

#include <QVarLengthArray>

namespace {

// Message bytes of a reply: station, function code, exception code or data.
constexpr int BYTE_FUNCTION = 1;
constexpr int BYTE_EXCEPTION = 2;

// The message bytes of a frame read strictly, with decodeFrame's result.
struct Decoded {
    int result = FRAME_UNDELIMITED;
    QVarLengthArray<unsigned char, 600> bytes;
    int count = 0;
};

Decoded decode(const QByteArray &frame)
{
    Decoded d;
    // A message byte takes two characters, so half the frame's length is room enough. A frame of
    // 1100 characters asks for 550 bytes, which fits the 600 held inline without a heap
    // allocation.
    d.bytes.resize(qMax(0, frame.size() / 2));
    d.result =
        decodeFrame(frame.constData(), frame.size(), d.bytes.data(), d.bytes.size(), &d.count);
    return d;
}

}  // namespace

quint64 Counters::exceptionRepliesTotal() const
{
    quint64 total = 0;
    for (QMap<int, quint64>::const_iterator it = exceptionReplies.constBegin();
         it != exceptionReplies.constEnd(); ++it)
        total += it.value();
    return total;
}

std::vector<std::pair<QString, QString>> Counters::rows() const
{
    QString exceptions = QString::number(exceptionRepliesTotal());
    // QMap walks its keys in ascending order, so {2: 4, 1: 3} becomes "7 (code 1: 3, code 2: 4)";
    // an empty map leaves a bare "0".
    QString byCode;
    for (QMap<int, quint64>::const_iterator it = exceptionReplies.constBegin();
         it != exceptionReplies.constEnd(); ++it) {
        if (!byCode.isEmpty())
            byCode += QLatin1String(", ");
        byCode += QStringLiteral("code %1: %2").arg(it.key()).arg(it.value());
    }
    if (!byCode.isEmpty())
        exceptions += QStringLiteral(" (%1)").arg(byCode);
    auto row = [](const char *name, const QString &value) {
        return std::make_pair(QString::fromLatin1(name), value);
    };
    std::vector<std::pair<QString, QString>> out{
        row("frames received", QString::number(framesReceived)),
        row("malformed", QString::number(malformed)),
        row("for another station", QString::number(otherStation)),
        row("broadcasts", QString::number(broadcasts)),
        row("replies sent", QString::number(repliesSent)),
        row("exception replies", exceptions),
        row("bad LRC", QString::number(badLrc)),
        row("partial frames dropped", QString::number(partialDropped)),
    };
    // This count is not a member of Counters, and its row appears only when it is above zero.
    if (const quint64 lost = outputLinesDropped())
        out.push_back(row("output lines dropped", QString::number(lost)));
    return out;
}

QString Counters::report() const
{
    QString text = QStringLiteral("counters\n");
    // The negative width pads names on the right to 23 characters; the longest, "partial frames
    // dropped", has 22, so the values line up.
    for (const auto &r : rows())
        text += QStringLiteral("  %1 %2\n").arg(r.first, -23).arg(r.second);
    return text;
}

namespace frameFacts {

int station(const QByteArray &frame)
{
    if (frame.size() < POS_STATION + 2 || frame.at(0) != FRAME_START)
        return -1;
    // As the driver reads it, whatever the characters.
    return hexPairValue(static_cast<unsigned char>(frame.at(POS_STATION)),
                        static_cast<unsigned char>(frame.at(POS_STATION + 1)));
}

bool hasBadLrc(const QByteArray &frame)
{
    const Decoded d = decode(frame);
    if (d.result == FRAME_BAD_LRC)
        return true;
    if (d.result != FRAME_DECODED)
        return false;  // not hexadecimal pairs: no LRC to judge
    // The LRC is written in capitals; "fb" for FB counts as wrong.
    const char *sent = frame.constData() + frame.size() - FRAME_ENVELOPE_CHARS + 1;
    // The strict decoder has already accepted the LRC here, so it is worked out again only to
    // compare its spelling.
    const int lrc = lrcValue(d.bytes.data(), static_cast<uint16_t>(d.count));
    const char *due = hexByteChars(static_cast<unsigned char>(lrc));
    return sent[0] != due[0] || sent[1] != due[1];
}

int exceptionCode(const QByteArray &reply)
{
    return exceptionCode(reply.constData(), reply.size());
}

int exceptionCode(const char *reply, int size)
{
    // A normal reply is told by its function code's characters alone.
    if (size < POS_FUNCTION + 2
        || (hexPairValue(static_cast<unsigned char>(reply[POS_FUNCTION]),
                         static_cast<unsigned char>(reply[POS_FUNCTION + 1]))
            & FC_EXCEPTION_FLAG)
            == 0)
        return 0;
    const Decoded d = decode(QByteArray::fromRawData(reply, size));
    // The count test guards the index into the exception byte. The flag is tested again on the
    // strictly decoded function byte: for 01 83 02, 0x83 carries the flag and 2 is returned.
    if (d.result != FRAME_DECODED || d.count <= BYTE_EXCEPTION
        || (d.bytes[BYTE_FUNCTION] & FC_EXCEPTION_FLAG) == 0)
        return 0;
    return d.bytes[BYTE_EXCEPTION];
}

}  // namespace frameFacts
