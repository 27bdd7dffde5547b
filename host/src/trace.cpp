#include "trace.h"

#include "common/text.h"
#include "output_writer.h"

#include <unistd.h>

namespace {

// One writer for each of the two streams, made at their first use. They are
// never destroyed: a writer whose reader has stalled may be inside a write
// to the end, and the process's exit ends it.
OutputWriter &standardOutput()
{
    static OutputWriter *writer = new OutputWriter(STDOUT_FILENO);
    return *writer;
}

OutputWriter &standardError()
{
    static OutputWriter *writer = new OutputWriter(STDERR_FILENO);
    return *writer;
}

}  // namespace

void Trace::event(const QString &text) const
{
    const QString stamp = timestamps_ ? timeText() + QLatin1Char(' ') : QString();
    QString lines;
    for (const QStringRef &line : text.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString stamped = stamp + line;
        if (listener_)
            listener_(stamped);
        lines += stamped;
        lines += QLatin1Char('\n');
    }
    standardOutput().write(lines.toLocal8Bit(), stamp.toLocal8Bit());
}

void printError(const QString &text)
{
    QString lines;
    for (const QStringRef &line : text.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines += QStringLiteral("modbus-ascii-panel: %1\n").arg(line);
    standardError().write(lines.toLocal8Bit(), "modbus-ascii-panel: ");
}

quint64 outputLinesDropped() { return standardOutput().dropped() + standardError().dropped(); }

void flushOutput(int timeoutMs)
{
    standardOutput().flush(timeoutMs);
    standardError().flush(timeoutMs);
}
