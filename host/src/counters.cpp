#include "counters.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int hexByte(const QByteArray &text, int at)
{
    if (at + 1 >= text.size())
        return -1;
    const int high = hexDigit(text.at(at));
    const int low = hexDigit(text.at(at + 1));
    return high < 0 || low < 0 ? -1 : 16 * high + low;
}

constexpr int EXCEPTION_FLAG = 0x80;
constexpr int FRAME_OVERHEAD = 5;  // ":", two LRC characters, CR LF

}  // namespace

quint64 Counters::exceptionRepliesTotal() const
{
    quint64 total = 0;
    for (QMap<int, quint64>::const_iterator it = exceptionReplies.constBegin();
         it != exceptionReplies.constEnd(); ++it)
        total += it.value();
    return total;
}

QString Counters::report() const
{
    QString byCode;
    for (QMap<int, quint64>::const_iterator it = exceptionReplies.constBegin();
         it != exceptionReplies.constEnd(); ++it) {
        if (!byCode.isEmpty())
            byCode += QLatin1String(", ");
        byCode += QString::fromLatin1("code %1: %2").arg(it.key()).arg(it.value());
    }
    auto line = [](const char *name, quint64 value) {
        return QString::fromLatin1("  %1 %2\n").arg(QString::fromLatin1(name), -23).arg(value);
    };
    QString text = QString::fromLatin1("counters\n");
    text += line("frames received", framesReceived);
    text += line("malformed", malformed);
    text += line("for another station", otherStation);
    text += line("broadcasts", broadcasts);
    text += line("replies sent", repliesSent);
    QString exceptions = line("exception replies", exceptionRepliesTotal());
    if (!byCode.isEmpty())
        exceptions.insert(exceptions.size() - 1, QString::fromLatin1(" (%1)").arg(byCode));
    text += exceptions;
    text += line("bad LRC", badLrc);
    text += line("partial frames dropped", partialDropped);
    return text;
}

namespace frameFacts {

int station(const QByteArray &frame)
{
    if (frame.isEmpty() || frame.at(0) != ':')
        return -1;
    return hexByte(frame, 1);
}

bool hasBadLrc(const QByteArray &frame)
{
    if (frame.size() < FRAME_OVERHEAD + 2)
        return true;
    // The message bytes are the character pairs between ":" and the LRC.
    const int messageChars = frame.size() - FRAME_OVERHEAD;
    unsigned sum = 0;
    for (int at = 1; at + 1 <= messageChars; at += 2) {
        const int byte = hexByte(frame, at);
        if (byte < 0)
            return false;  // not hexadecimal: no LRC to judge
        sum += static_cast<unsigned>(byte);
    }
    const int lrc = static_cast<int>((256 - (sum & 0xFF)) & 0xFF);
    const int sent = hexByte(frame, frame.size() - 4);
    if (sent < 0)
        return true;
    // The LRC is written in capitals; "fb" for FB counts as wrong.
    const QByteArray sentText = frame.mid(frame.size() - 4, 2);
    return sent != lrc || sentText != sentText.toUpper();
}

int exceptionCode(const QByteArray &reply)
{
    const int functionCode = hexByte(reply, 3);
    if (functionCode < 0 || (functionCode & EXCEPTION_FLAG) == 0)
        return 0;
    return hexByte(reply, 5);
}

}  // namespace frameFacts
