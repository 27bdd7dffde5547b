/*
 * Builds requests as bytes and then as characters, damages them in chosen ways, and turns replies
 * back into bytes, values and report text. A request starts in message or writeManyMessage and
 * becomes a frame in frameOf; the two functions that add or drop one character take the bytes
 * instead, because they encode the frame themselves before changing it. Edits at the LRC count
 * back four characters, its two digits and CR LF, so they need a complete frame.
 */
#include "frames.h"

#include "common/frame_layout.h"
#include "common/reply_assembler.h"
#include "common/text.h"

#include <algorithm>

namespace {

// Room for the bytes of any reply the assembler passes.
constexpr int MAX_BYTES = MAX_REPLY_CHARS / 2;

void appendWord(QByteArray *bytes, int value)
{
    bytes->append(static_cast<char>((value >> 8) & 0xFF));
    bytes->append(static_cast<char>(value & 0xFF));
}

// The mask wraps the value within one byte, which withWrongLrc relies on when the right LRC is FF:
// 255 + 1 gives 00.
QByteArray hexPair(int value)
{
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

}  // namespace

QByteArray message(int station, int function, std::initializer_list<int> words)
{
    QByteArray bytes;
    bytes.append(static_cast<char>(station));
    bytes.append(static_cast<char>(function));
    for (const int word : words)
        appendWord(&bytes, word);
    return bytes;
}

QByteArray writeManyMessage(int station, Area area, int start, const QVector<quint16> &values)
{
    const bool words = area == Area::Registers;
    QByteArray bytes =
        message(station, words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS,
                {start, values.size()});
    if (words) {
        bytes.append(static_cast<char>(2 * values.size()));
        for (const quint16 v : values)
            appendWord(&bytes, v);
        return bytes;
    }
    const int count = coilByteCount(values.size());
    bytes.append(static_cast<char>(count));
    // Ten coils take two bytes, the second holding values 8 and 9; the inner loop stops at the
    // last value and so leaves the other bits zero. Values 1, 0, 1 pack to 5.
    for (int j = 0; j < count; ++j) {
        int packed = 0;
        for (int k = 0; k < COILS_PER_BYTE && COILS_PER_BYTE * j + k < values.size(); ++k)
            packed |= values.at(COILS_PER_BYTE * j + k) != 0 ? 1 << k : 0;
        bytes.append(static_cast<char>(packed));
    }
    return bytes;
}

QByteArray frameOf(const QByteArray &bytes)
{
    QByteArray frame(encodedFrameLength(bytes.size()), '\0');
    encodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(),
                frame.data());
    return frame;
}

QByteArray withWrongLrc(const QByteArray &frame)
{
    QByteArray out = frame;
    const int right = frame.mid(frame.size() - 4, 2).toInt(nullptr, 16);
    out.replace(frame.size() - 4, 2, hexPair(right + 1));
    return out;
}

QByteArray withLowercaseDigits(const QByteArray &frame)
{
    return frame.left(1) + frame.mid(1, frame.size() - FRAME_ENVELOPE_CHARS).toLower()
        + frame.right(4);
}

QByteArray withLowercaseLrc(const QByteArray &frame)
{
    return frame.left(frame.size() - 4) + frame.mid(frame.size() - 4, 2).toLower() + frame.right(2);
}

QByteArray withOneCharacterMore(const QByteArray &bytes, char extra)
{
    QByteArray frame = frameOf(bytes);
    frame.insert(frame.size() - 4, extra);
    return frame;
}

QByteArray withOneCharacterLess(const QByteArray &bytes)
{
    // The shortened message is encoded first, so its LRC leaves out the last byte; then the high
    // digit of that byte goes in before the LRC, "3" for 0x3C. bytes must not be empty.
    QByteArray frame = frameOf(bytes.left(bytes.size() - 1));
    frame.insert(frame.size() - 4, hexPair(byteAt(bytes, bytes.size() - 1)).left(1));
    return frame;
}

QByteArray withoutCr(const QByteArray &frame) { return frame.left(frame.size() - 2) + FRAME_LF; }

bool hasLowercase(const QByteArray &bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'a' && c <= 'f'; });
}

Decoded decoded(const QByteArray &frame)
{
    unsigned char bytes[MAX_BYTES];
    int count = 0;
    Decoded d;
    d.result = decodeFrame(frame.constData(), frame.size(), bytes, MAX_BYTES, &count);
    d.bytes = QByteArray(reinterpret_cast<const char *>(bytes), count);
    return d;
}

// The cast keeps bytes from 0x80 up positive where char is signed: 0xFF reads as 255, not -1.
int byteAt(const QByteArray &bytes, int at) { return static_cast<unsigned char>(bytes.at(at)); }

// Needs two bytes of data a register, or coilByteCount(count) bytes for coils. Coil 10 comes from
// byte 1, bit 2.
QVector<quint16> valuesOf(Area area, const QByteArray &data, int count)
{
    QVector<quint16> values;
    for (int i = 0; i < count; ++i) {
        if (area == Area::Registers)
            values.append(
                static_cast<quint16>(256 * byteAt(data, 2 * i) + byteAt(data, 2 * i + 1)));
        else
            values.append(static_cast<quint16>(
                (byteAt(data, i / COILS_PER_BYTE) >> (i % COILS_PER_BYTE)) & 1));
    }
    return values;
}

int paddingBits(const QByteArray &data, int count)
{
    const int used = count % COILS_PER_BYTE;
    if (used == 0 || data.size() < coilByteCount(count))
        return 0;
    // With 10 coils, two bits of the last byte are used, the mask is 0xFC, and a last byte of 0x07
    // gives 4.
    return byteAt(data, coilByteCount(count) - 1) & ~((1 << used) - 1) & 0xFF;
}

QString plural(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(latin1(n == 1 ? one : many));
}

QString hexWord(int value)
{
    return QStringLiteral("0x")
        + QString::number(value & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QString valueText(Area area, int value)
{
    return area == Area::Registers ? hexWord(value) : QString::number(value);
}

QString shownFrame(const QByteArray &frame)
{
    constexpr int LONGEST = 100;
    if (frame.size() <= LONGEST)
        return quotedBytes(frame);
    // Dropping the closing quote of the head and the opening quote of the tail makes both read as
    // one quoted text; the tail keeps the LRC and line ending in view.
    return QStringLiteral("%1...%2 (%3 characters)")
        .arg(quotedBytes(frame.left(60)).chopped(1), quotedBytes(frame.right(24)).mid(1))
        .arg(frame.size());
}
