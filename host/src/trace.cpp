#include "trace.h"

#include <QDateTime>

#include <cstdio>

void Trace::event(const QString &text) const
{
    const QString stamp = timestamps_
        ? QDateTime::currentDateTime().toString(QString::fromLatin1("yyyy-MM-dd hh:mm:ss.zzz "))
        : QString();
    QString lines;
    for (const QStringRef &line : text.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString stamped = stamp + line;
        if (listener_)
            listener_(stamped);
        lines += stamped;
        lines += QLatin1Char('\n');
    }
    const QByteArray bytes = lines.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString Trace::quoted(const QByteArray &bytes)
{
    QString out(QLatin1Char('"'));
    for (const char c : bytes) {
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
            out += QString::fromLatin1("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char('"');
    return out;
}

void printError(const QString &text)
{
    std::fprintf(stderr, "modbus-ascii-panel: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
