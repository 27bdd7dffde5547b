// The command line of a conformance run (modbus-ascii-poll --conformance):
// which profile, where it may write, and where its JUnit report goes. The
// rest of the command line (the target, the station, the line, the timeout)
// is the poll's own.
#ifndef MAS_POLL_CONFORMANCE_OPTIONS_H
#define MAS_POLL_CONFORMANCE_OPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QVector>

enum class ConformanceProfile {
    Driver,  // this driver's behaviour, departures included (docs/behaviour.md)
    Generic  // only what the Modbus standard asks of every slave
};

// Protocol addresses first to first + count - 1.
struct AddressRange {
    int first = 0;
    int count = 0;
    int last() const { return first + count - 1; }
    bool covers(int from, int to) const { return from >= first && to <= last(); }
};

struct ConformanceOptions {
    bool enabled = false;
    ConformanceProfile profile = ConformanceProfile::Driver;
    QVector<AddressRange> scratchWords;  // holding registers the run may write
    QVector<AddressRange> scratchBits;   // coils the run may write
    QString junitPath;                   // empty: no JUnit report
};

// The options, for the poll's parser to offer.
QList<QCommandLineOption> conformanceCommandLineOptions();

// Reads the options after parser has parsed the command line. Scratch ranges
// count as -r does: from 1, or from 0 with -0. Refuses what a conformance run
// cannot take (values to write, a broadcast station, the options of a single
// request). Returns false with a message in *error.
bool parseConformanceOptions(const QCommandLineParser &parser, ConformanceOptions *options,
                             QString *error);

QString conformanceProfileName(ConformanceProfile profile);

#endif  // MAS_POLL_CONFORMANCE_OPTIONS_H
