/*
 * Parsers that report failure through their result and then leave *value as it was, and formatters
 * that turn bytes and times into readable text.
 */
#include "common/text.h"

// Both bounds are allowed; base 10 is fixed, so "0x10" is refused rather than read as 16.
bool parseInt(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

QString quotedBytes(const QByteArray &bytes)
{
    QString out(QLatin1Char('"'));
    for (const char c : bytes) {
        // Unsigned, so that byte 0xC3 is written as \xc3 even where char is signed and would widen
        // to a negative number.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '"' || c == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(c);
        } else if (u >= 0x20 && u < 0x7F) {
            out += QLatin1Char(c);
        } else {
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

bool parseYesNo(const QString &text, bool *value)
{
    // " Yes " counts as yes; an empty text matches neither list and is refused.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on")
        || t == QLatin1String("1")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off")
        || t == QLatin1String("0")) {
        *value = false;
        return true;
    }
    return false;
}
