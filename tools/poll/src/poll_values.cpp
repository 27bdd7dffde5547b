#include "poll_values.h"

#include "common/text.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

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

void appendPair(quint32 value, bool lowWordFirst, QVector<quint16> *words)
{
    const quint16 high = static_cast<quint16>(value >> 16);
    const quint16 low = static_cast<quint16>(value & 0xFFFF);
    words->append(lowWordFirst ? low : high);
    words->append(lowWordFirst ? high : low);
}

quint32 pairValue(quint16 first, quint16 second, bool lowWordFirst)
{
    return lowWordFirst ? (quint32(second) << 16) | first : (quint32(first) << 16) | second;
}

QString hexText(quint16 word)
{
    return QStringLiteral("0x")
        + QString::number(word, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// Decimal text to the nearest float. Texts just above the largest float
// (as it is printed, 3.40282347e+38) round to it; beyond that, refused.
bool floatValue(const QString &text, float *value)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok)
        return false;
    const double most = std::numeric_limits<float>::max();
    const double halfStep = std::ldexp(1.0, 127 - 24);  // half the float spacing at the top
    if (std::isfinite(d) && std::fabs(d) > most) {
        if (std::fabs(d) >= most + halfStep)
            return false;
        *value = static_cast<float>(std::copysign(most, d));
        return true;
    }
    *value = static_cast<float>(d);
    return true;
}

}  // namespace

bool parseCoilValue(const QString &text, bool *value)
{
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
        if (!integerValue(text, -32768, 65535, &value))
            return false;
        words->append(static_cast<quint16>(value & 0xFFFF));
        return true;
    case RegisterFormat::Int32:
        if (!integerValue(text, -2147483648LL, 4294967295LL, &value))
            return false;
        appendPair(static_cast<quint32>(value & 0xFFFFFFFF), lowWordFirst, words);
        return true;
    case RegisterFormat::Float32: {
        float f = 0;
        if (!floatValue(text, &f))
            return false;
        quint32 bits = 0;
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

QString floatText(float value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return latin1(value > 0 ? "inf" : "-inf");
    for (int precision = 6; precision < 9; ++precision) {
        const QString text = QString::number(static_cast<double>(value), 'g', precision);
        float back = 0;
        if (floatValue(text, &back) && back == value)
            return text;
    }
    return QString::number(static_cast<double>(value), 'g', 9);
}

QVector<ShownValue> shownRegisters(const QVector<quint16> &words, const PollOptions &options)
{
    QVector<ShownValue> shown;
    const int step = options.registersPerValue();
    for (int i = 0; i + step <= words.size(); i += step) {
        ShownValue v;
        v.address = options.address + i;
        v.reference = options.firstReference() + i;
        const quint16 word = words.at(i);
        switch (options.format) {
        case RegisterFormat::Unsigned:
            v.text = QString::number(word);
            v.json = v.text;
            break;
        case RegisterFormat::Hex:
            v.text = hexText(word);
            v.json = QLatin1Char('"') + v.text + QLatin1Char('"');
            break;
        case RegisterFormat::Signed:
            v.text = QString::number(static_cast<qint16>(word));
            v.json = v.text;
            break;
        case RegisterFormat::Int32:
            v.text = QString::number(
                static_cast<qint32>(pairValue(word, words.at(i + 1), options.lowWordFirst)));
            v.json = v.text;
            break;
        case RegisterFormat::Float32: {
            const quint32 bits = pairValue(word, words.at(i + 1), options.lowWordFirst);
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            v.text = floatText(f);
            v.json = std::isfinite(f) ? v.text : QStringLiteral("null");
            break;
        }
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
        v.text = latin1(bits.at(i) ? "1" : "0");
        v.json = v.text;
        shown.append(v);
    }
    return shown;
}
