// --csv FILE: the values of every poll (or every exchange the monitor sees)
// as rows of a CSV file beside the normal output, for a spreadsheet: a
// header line, then a row a value. The file is opened for appending, so
// that a second run adds to it and nothing already written is lost; the
// header goes only into a new or empty file. Each poll's rows are written
// and flushed together.
#ifndef MAS_POLL_CSV_FILE_H
#define MAS_POLL_CSV_FILE_H

#include "poll_values.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QVector>

struct MonitorExchange;
struct PollOptions;

struct CsvRow {
    QDateTime time;
    int station = 0;
    int function = 0;
    int reference = 0;  // in the user's counting (-0 or not)
    QString value;      // in the chosen format
    QString raw;        // the register words in hexadecimal, or the bit
};

// "time,station,function,reference,value,raw".
QString csvHeader();
// One row: the time in RFC 3339 with the offset from UTC
// ("2027-01-04T21:50:00.123+01:00").
QString csvRowText(const CsvRow &row);
QString rfc3339Time(const QDateTime &time);

// The rows of one poll's values.
QVector<CsvRow> pollRows(const QDateTime &time, const PollOptions &options,
                         const QVector<ShownValue> &values);
// The rows of an exchange the monitor saw: the values read, or written and
// acknowledged; none for an exception, a fault or no reply.
QVector<CsvRow> exchangeRows(const MonitorExchange &exchange, const PollOptions &options);

class CsvFile {
public:
    // Opens path for appending; false with the reason in *error.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return file_.isOpen(); }
    // Writes and flushes rows; false with the reason in *error.
    bool write(const QVector<CsvRow> &rows, QString *error);

private:
    QFile file_;
};

#endif  // MAS_POLL_CSV_FILE_H
