/*
 * Converts between typed values and the coils and 16-bit words of a request or reply. For a write,
 * the parse functions check the text and append one word, or two for a 32-bit format, to the
 * caller's list; on bad input they return false and append nothing. For a read, shownRegisters and
 * shownBits turn the words or bits into entries that carry the address, the reference and the text
 * for each output format. Nothing is kept between calls.
 */
#include "poll_values.h"

#include "common/text.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Both limits are allowed values, and *value is left untouched on failure.
bool integerValue(const QString &text, qint64 low, qint64 high, qint64 *value)
{
    bool ok = false;
    qint64 parsed = 0;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        parsed = static_cast<qint64>(t.mid(2).toULongLong(&ok, 16));
    else
        parsed = t.toLongLong(&ok, 10);
    if (!ok || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// 0x3FC00000 is appended as 0x3FC0, 0x0000, or as 0x0000, 0x3FC0 with the low word first.
void appendPair(quint32 value, bool lowWordFirst, QVector<quint16> *words)
{
    const quint16 high = static_cast<quint16>(value >> 16);
    const quint16 low = static_cast<quint16>(value & 0xFFFF);
    words->append(lowWordFirst ? low : high);
    words->append(lowWordFirst ? high : low);
}

}  // namespace

bool parseCoilValue(const QString &text, bool *value)
{
    // Trimmed and lowered first, so " ON " counts as on.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("on") || t == QLatin1String("true")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("0") || t == QLatin1String("off") || t == QLatin1String("false")) {
        *value = false;
        return true;
    }
    return false;
}

bool parseRegisterValue(const QString &text, RegisterFormat format, bool lowWordFirst,
                        QVector<quint16> *words)
{
    qint64 value = 0;
    switch (format) {
    case RegisterFormat::Unsigned:
    case RegisterFormat::Hex:
    case RegisterFormat::Signed:
        // One range serves all three 16-bit formats, signed and unsigned input alike: -1 and 65535
        // both end as the word 0xFFFF.
        if (!integerValue(text, -32768, 65535, &value))
            return false;
        words->append(static_cast<quint16>(value & 0xFFFF));
        return true;
    case RegisterFormat::Int32:
        if (!integerValue(text, -2147483648LL, 4294967295LL, &value))
            return false;
        // The mask keeps the low 32 bits, so -2 becomes 0xFFFFFFFE, the words 0xFFFF and 0xFFFE.
        appendPair(static_cast<quint32>(value & 0xFFFFFFFF), lowWordFirst, words);
        return true;
    case RegisterFormat::Float32: {
        float f = 0;
        if (!floatFromText(text, &f))
            return false;
        quint32 bits = 0;
        // Copies the bit pattern; a cast would convert the number instead. 1.5 gives 0x3FC00000,
        // where a cast would give 1.
        std::memcpy(&bits, &f, sizeof bits);
        appendPair(bits, lowWordFirst, words);
        return true;
    }
    }
    return false;
}

QString registerFormatName(RegisterFormat format)
{
    switch (format) {
    case RegisterFormat::Unsigned:
        return QStringLiteral("a register (0 to 65535, -32768 to -1, or 0x0000 to 0xFFFF)");
    case RegisterFormat::Hex:
        return QStringLiteral("a hexadecimal register (0x0000 to 0xFFFF, or decimal)");
    case RegisterFormat::Signed:
        return QStringLiteral("a signed register (-32768 to 32767)");
    case RegisterFormat::Int32:
        return QStringLiteral("a 32-bit integer (-2147483648 to 4294967295)");
    case RegisterFormat::Float32:
        return QStringLiteral("a 32-bit float");
    }
    return QString();
}

QVector<ShownValue> shownRegisters(const QVector<quint16> &words, const PollOptions &options)
{
    QVector<ShownValue> shown;
    const int step = options.registersPerValue();
    // Only whole values are shown: with two registers a value, five words give values at offsets 0
    // and 2, and the fifth word is left out.
    for (int i = 0; i + step <= words.size(); i += step) {
        ShownValue v;
        v.address = options.address + i;
        v.reference = options.firstReference() + i;
        v.text = registerValueText(words.constData() + i, options.format, options.lowWordFirst);
        // The raw words keep the order of the reply, whatever lowWordFirst says.
        for (int k = 0; k < step; ++k)
            v.raw += (k == 0 ? QString() : QStringLiteral(" ")) + registerHexText(words.at(i + k));
        switch (options.format) {
        case RegisterFormat::Hex:
            // JSON has no hexadecimal numbers, so the text goes in as a string.
            v.json = QLatin1Char('"') + v.text + QLatin1Char('"');
            break;
        // Testing the end of the text catches the infinities with or without a sign.
        case RegisterFormat::Float32:
            // JSON has no number for nan and the infinities.
            v.json = v.text == QLatin1String("nan") || v.text.endsWith(QLatin1String("inf"))
                ? QStringLiteral("null")
                : v.text;
            break;
        default:
            v.json = v.text;
            break;
        }
        shown.append(v);
    }
    return shown;
}

QVector<ShownValue> shownBits(const QVector<bool> &bits, const PollOptions &options)
{
    QVector<ShownValue> shown;
    for (int i = 0; i < bits.size(); ++i) {
        ShownValue v;
        v.address = options.address + i;
        v.reference = options.firstReference() + i;
        // A bit reads the same in text, JSON and raw form.
        v.text = latin1(bits.at(i) ? "1" : "0");
        v.json = v.text;
        v.raw = v.text;
        shown.append(v);
    }
    return shown;
}
