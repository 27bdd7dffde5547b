// What modbus-ascii-poll prints: a block of lines a poll in text, a row a
// value in CSV, an object a poll in JSON (one a line), and the summary of
// the round trips. Values and summaries go to standard output (the summary
// to standard error in CSV and JSON, so that the output stays one table),
// failures to standard error.
#ifndef MAS_POLL_OUTPUT_H
#define MAS_POLL_OUTPUT_H

#include "poll_options.h"
#include "poll_values.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <cstdio>

struct PollResult {
    int poll = 0;                // 1, 2, ...
    QDateTime sentAt;            // when the request was sent,
    QString time;                // and the same as text
    int status = 0;              // EXIT_OK or a failure's status
    QString message;             // the failure
    double roundTripMs = 0;      // request sent to reply read
    QVector<ShownValue> values;  // read, or written
};

class PollOutput {
public:
    explicit PollOutput(const PollOptions &options) : options_(options) {}

    // The text of one poll for standard output; the failure's message goes to
    // errorText (empty when all is well).
    QString pollText(const PollResult &result);
    QString errorText(const PollResult &result) const;
    QString summaryText() const;
    // The stream for trace lines and the summary.
    std::FILE *sideStream() const
    {
        return options_.output == OutputFormat::Text ? stdout : stderr;
    }

private:
    QString heading(const PollResult &result) const;

    const PollOptions &options_;
    bool csvHeaderWritten_ = false;
    int answered_ = 0;
    int failed_ = 0;
    double minMs_ = 0;
    double maxMs_ = 0;
    double sumMs_ = 0;
};

// "yyyy-MM-dd hh:mm:ss.zzz", as the host program's trace stamps its lines.
QString traceStamp();

void writeText(std::FILE *stream, const QString &text);

#endif  // MAS_POLL_OUTPUT_H
