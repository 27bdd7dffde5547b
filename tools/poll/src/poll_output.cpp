/*
 * Turns the results of polls into text, CSV or JSON and keeps the running figures for the closing
 * summary. pollText is the one method that changes state: it counts the poll, updates the round
 * trip figures and then formats the result. It must therefore be called once for each poll, failed
 * ones included, before summaryText reads the totals. errorText and summaryText only build
 * strings, and writeText puts a string on a stream. The options are held by reference, so they
 * must outlive the PollOutput.
 */
#include "poll_output.h"

#include "common/text.h"

#include "poll_status.h"

namespace {

QString msText(double ms) { return QString::number(ms, 'f', 3); }

QString jsonString(const QString &text)
{
    QString out(QLatin1Char('"'));
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

}  // namespace

QString traceStamp() { return timeText(); }

void writeText(std::FILE *stream, const QString &text)
{
    // The length written is that of the encoded bytes, which can differ from the number of
    // characters in the text.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushed after every write, so that a reader of a pipe sees each poll at once and lines on
    // stdout and stderr keep their order.
    std::fflush(stream);
}

QString PollOutput::heading(const PollResult &r) const
{
    const int first = options_.firstReference();
    // The range includes both ends: first reference 1 and quantity 3 give 1-3.
    const int last = first + options_.quantity - 1;
    const QString range = first == last
        ? QStringLiteral("%1 (%2 reference, address %3)")
              .arg(first)
              .arg(latin1(options_.zeroBased ? "0-based" : "1-based"))
              .arg(options_.address)
        : QStringLiteral("%1-%2 (%3 references, addresses %4-%5)")
              .arg(first)
              .arg(last)
              .arg(latin1(options_.zeroBased ? "0-based" : "1-based"))
              .arg(options_.address)
              .arg(options_.address + options_.quantity - 1);
    QString what = dataTypeName(options_.type);
    // Cuts exactly one character, so it relies on a plural that adds a single letter.
    if (options_.quantity == 1)
        what.chop(1);  // "holding register", "coil"
    return QStringLiteral("-- %1 %2: station %3, %4 %5, function %6")
        .arg(latin1(options_.isWrite() ? "write" : "poll"))
        .arg(r.poll)
        .arg(options_.station)
        .arg(what, range)
        .arg(options_.function);
}

QString PollOutput::pollText(const PollResult &r)
{
    if (r.status == EXIT_OK) {
        // Counting comes before the format is looked at, because a failed poll returns early below
        // and would otherwise be missing from the summary.
        ++answered_;
        if (!options_.isBroadcast()) {
            // answered_ is already raised here, so 1 means the first reply. That reply sets the
            // minimum, which would otherwise stay at its initial 0. Replies of 12, 8 and 20 ms
            // leave minimum 8, maximum 20 and sum 40.
            minMs_ = answered_ == 1 ? r.roundTripMs : std::min(minMs_, r.roundTripMs);
            maxMs_ = std::max(maxMs_, r.roundTripMs);
            sumMs_ += r.roundTripMs;
        }
    } else {
        ++failed_;
    }
    QString out;
    switch (options_.output) {
    case OutputFormat::Text:
        // A failed poll prints nothing here in text format; its message comes from errorText.
        if (r.status != EXIT_OK)
            return QString();
        out = heading(r);
        if (options_.isBroadcast())
            out += QStringLiteral(": broadcast, no reply\n");
        else
            out += QStringLiteral(": %1 in %2 ms\n")
                       .arg(latin1(options_.isWrite() ? "written" : "read"), msText(r.roundTripMs));
        for (const ShownValue &v : r.values)
            out += QStringLiteral("[%1]: %2\n").arg(v.reference).arg(v.text);
        return out;
    case OutputFormat::Csv:
        // Tested before the status, so the header goes out with the first poll even if that poll
        // failed, and is not repeated later.
        if (!csvHeaderWritten_) {
            out = QStringLiteral(
                "poll,time,station,function,reference,address,value,round_trip_ms\n");
            csvHeaderWritten_ = true;
        }
        if (r.status != EXIT_OK)
            return out;
        // One row a value. A broadcast leaves the last column empty, so its rows still have eight
        // columns.
        for (const ShownValue &v : r.values)
            out += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8\n")
                       .arg(r.poll)
                       .arg(r.time)
                       .arg(options_.station)
                       .arg(options_.function)
                       .arg(v.reference)
                       .arg(v.address)
                       .arg(v.text)
                       .arg(options_.isBroadcast() ? QString() : msText(r.roundTripMs));
        return out;
    case OutputFormat::Json: {
        // The object stays open here; the error branch or the values branch below closes it.
        out = QStringLiteral("{\"poll\":%1,\"time\":%2,\"station\":%3,\"function\":%4,\"type\":%5,"
                             "\"write\":%6")
                  .arg(r.poll)
                  .arg(jsonString(r.time))
                  .arg(options_.station)
                  .arg(options_.function)
                  .arg(jsonString(dataTypeName(options_.type)))
                  .arg(latin1(options_.isWrite() ? "true" : "false"));
        if (r.status != EXIT_OK)
            return out
                + QStringLiteral(",\"error\":{\"status\":%1,\"message\":%2}}\n")
                      .arg(r.status)
                      .arg(jsonString(r.message));
        if (!options_.isBroadcast())
            out += QStringLiteral(",\"round_trip_ms\":%1").arg(msText(r.roundTripMs));
        out += QStringLiteral(",\"values\":[");
        for (int i = 0; i < r.values.size(); ++i) {
            const ShownValue &v = r.values.at(i);
            // The comma goes before every element but the first. v.json is already valid JSON,
            // quoted where needed, and goes in as it is.
            out += QStringLiteral("%1{\"reference\":%2,\"address\":%3,\"value\":%4}")
                       .arg(latin1(i == 0 ? "" : ","))
                       .arg(v.reference)
                       .arg(v.address)
                       .arg(v.json);
        }
        return out + QStringLiteral("]}\n");
    }
    }
    return out;
}

QString PollOutput::errorText(const PollResult &r) const
{
    if (r.status == EXIT_OK)
        return QString();
    // Any count but 1, 0 included, puts the poll's number before the message.
    const bool several = options_.polls != 1;
    return QStringLiteral("modbus-ascii-poll: %1%2\n")
        .arg(several ? QStringLiteral("poll %1: ").arg(r.poll) : QString(), r.message);
}

QString PollOutput::summaryText() const
{
    const int polls = answered_ + failed_;
    // Nobody answers a broadcast: what went out is all there is to count.
    const bool broadcast = options_.isBroadcast();
    const char *noun =
        broadcast ? (polls == 1 ? "broadcast" : "broadcasts") : (polls == 1 ? "poll" : "polls");
    QString out = QStringLiteral("-- %1 %2: %3 %4, %5 failed")
                      .arg(polls)
                      .arg(latin1(noun))
                      .arg(answered_)
                      .arg(latin1(broadcast ? "sent" : "answered"))
                      .arg(failed_);
    // Without an answered poll the mean would divide by zero. After replies of 12, 8 and 20 ms it
    // is 40 / 3, shown as 13.333.
    if (answered_ > 0 && !options_.isBroadcast())
        out += QStringLiteral("; round trip min %1 ms, mean %2 ms, max %3 ms")
                   .arg(msText(minMs_), msText(sumMs_ / answered_), msText(maxMs_));
    return out + QLatin1Char('\n');
}
