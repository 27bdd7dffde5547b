/*
 * Turns register words into display text and float text back into a value. One or two words make
 * up a value, depending on the format, and the word order matters only for two.
 */
#include "common/register_format.h"

#include <cmath>
#include <cstring>
#include <limits>

int registersPerValue(RegisterFormat format)
{
    return format == RegisterFormat::Int32 || format == RegisterFormat::Float32 ? 2 : 1;
}

// Words 0x1234 and 0x5678 give 0x12345678, or 0x56781234 with lowWordFirst. Widening before the
// shift keeps the top bit out of a signed int.
quint32 registerPairValue(quint16 first, quint16 second, bool lowWordFirst)
{
    return lowWordFirst ? (quint32(second) << 16) | first : (quint32(first) << 16) | second;
}

QString registerHexText(quint16 word)
{
    return QStringLiteral("0x")
        + QString::number(word, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// words must hold registersPerValue(format) entries, as the 32-bit formats read words[1].
QString registerValueText(const quint16 *words, RegisterFormat format, bool lowWordFirst)
{
    switch (format) {
    case RegisterFormat::Unsigned:
        return QString::number(words[0]);
    case RegisterFormat::Hex:
        return registerHexText(words[0]);
    case RegisterFormat::Signed:
        // The same bits read as two's complement: 0xFFFF gives -1.
        return QString::number(static_cast<qint16>(words[0]));
    case RegisterFormat::Int32:
        return QString::number(
            static_cast<qint32>(registerPairValue(words[0], words[1], lowWordFirst)));
    case RegisterFormat::Float32: {
        const quint32 bits = registerPairValue(words[0], words[1], lowWordFirst);
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return floatText(f);
    }
    }
    return QString();
}

// Leaves value alone on failure. Infinities and NaN pass.
bool floatFromText(const QString &text, float *value)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok)
        return false;
    const double most = std::numeric_limits<float>::max();
    const double halfStep = std::ldexp(1.0, 127 - 24);  // half the float spacing at the top
    // Text slightly above the largest float, such as 3.40282347e+38, still rounds to it; from half
    // a step above, it is refused.
    if (std::isfinite(d) && std::fabs(d) > most) {
        if (std::fabs(d) >= most + halfStep)
            return false;
        *value = static_cast<float>(std::copysign(most, d));
        return true;
    }
    *value = static_cast<float>(d);
    return true;
}

QString floatText(float value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Takes the fewest digits that read back to the same float: 16777216 needs eight. Nine are
    // enough for any float.
    for (int precision = 6; precision < 9; ++precision) {
        const QString text = QString::number(static_cast<double>(value), 'g', precision);
        float back = 0;
        if (floatFromText(text, &back) && back == value)
            return text;
    }
    return QString::number(static_cast<double>(value), 'g', 9);
}
