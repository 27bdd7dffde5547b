/*
 * Declares the command line of a conformance run and turns the parsed result into a
 * ConformanceOptions. The caller adds the declared options to its parser, lets it parse, then
 * calls parseConformanceOptions, which stops at the first problem and leaves one message in
 * *error. Conflicts with the poll's other options are looked for before any value is interpreted.
 * Scratch ranges leave here as addresses counted from 0, whichever way the user counted them.
 */
#include "conformance_options.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Spelled without dashes, as QCommandLineOption and the parser's lookups expect. Declaration and
// lookup share these constants, so a renamed option cannot be declared under one name and read
// under another.
const char *const CONFORMANCE = "conformance";
const char *const PROFILE = "profile";
const char *const SCRATCH_WORDS = "scratch-words";
const char *const SCRATCH_BITS = "scratch-bits";
const char *const JUNIT = "junit";

// The options of a single request or of a series of polls, which a
// conformance run chooses for itself.
const char *const REQUEST_OPTIONS[] = {"t", "r", "c", "fc",      "w",     "B",
                                       "n", "1", "l", "retries", "format"};

// Its constant false lets a caller report and leave in one return statement. error must not be
// null.
bool fail(QString *error, const QString &message)
{
    *error = message;
    return false;
}

// "A:N": N addresses from reference A, in the counting of -r.
bool parseRange(const QString &text, bool zeroBased, AddressRange *range)
{
    // Five digits at most keep both numbers, and their sum below, well inside an int. Signs and
    // inner spaces do not match.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5}):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const int lowest = zeroBased ? 0 : 1;
    const int reference = match.captured(1).toInt();
    const int count = match.captured(2).toInt();
    // The sum is one past the last address, so it may reach 65536 but not exceed it. Counting from
    // 1, "65536:1" gives 65535 + 1 and passes, while "65536:2" gives 65537 and is refused.
    if (reference < lowest || count < 1 || reference - lowest + count > 65536)
        return false;
    // Written only once the text has passed, so a refused one leaves *range alone. Counting from
    // 1, "1:10" becomes first 0, count 10, that is addresses 0 to 9.
    range->first = reference - lowest;
    range->count = count;
    return true;
}

// Appends one range for each use of the option, in command-line order, without merging overlaps or
// duplicates. An absent option adds nothing and succeeds. After a failure, the ranges ahead of the
// bad one stay in the list.
bool parseRanges(const QCommandLineParser &parser, const char *name, const char *what,
                 QVector<AddressRange> *ranges, QString *error)
{
    const bool zeroBased = parser.isSet(QStringLiteral("0"));
    for (const QString &text : parser.values(QString::fromLatin1(name))) {
        AddressRange range;
        if (!parseRange(text, zeroBased, &range))
            return fail(error,
                        QStringLiteral("bad --%1 \"%2\": REFERENCE:COUNT, %3 within "
                                       "references %4 to %5 (as -r counts them)")
                            .arg(QString::fromLatin1(name), text, QString::fromLatin1(what))
                            .arg(zeroBased ? 0 : 1)
                            .arg(zeroBased ? 65535 : 65536));
        ranges->append(range);
    }
    return true;
}

}  // namespace

QList<QCommandLineOption> conformanceCommandLineOptions()
{
    // An option with a third argument takes a value; --conformance has none and is a plain switch.
    return {
        QCommandLineOption(
            QStringList{QString::fromLatin1(CONFORMANCE)},
            QStringLiteral("Check the station against this driver's behaviour (or --profile "
                           "generic), one line a check, then restore what was written.")),
        QCommandLineOption(QStringList{QString::fromLatin1(PROFILE)},
                           QStringLiteral("Conformance: driver (default), this driver's behaviour; "
                                          "generic, what the Modbus standard asks of every slave."),
                           QStringLiteral("profile")),
        QCommandLineOption(
            QStringList{QString::fromLatin1(SCRATCH_WORDS)},
            QStringLiteral("Conformance: holding registers the run may write, REF:COUNT (as -r "
                           "counts); more than once for several ranges. Without any, only "
                           "read-only checks run."),
            QStringLiteral("ref:count")),
        QCommandLineOption(QStringList{QString::fromLatin1(SCRATCH_BITS)},
                           QStringLiteral("Conformance: coils the run may write, REF:COUNT."),
                           QStringLiteral("ref:count")),
        QCommandLineOption(QStringList{QString::fromLatin1(JUNIT)},
                           QStringLiteral("Conformance: also write the results as JUnit XML to "
                                          "FILE."),
                           QStringLiteral("file")),
    };
}

QString conformanceProfileName(ConformanceProfile profile)
{
    return profile == ConformanceProfile::Generic ? QStringLiteral("generic")
                                                  : QStringLiteral("driver");
}

bool parseConformanceOptions(const QCommandLineParser &parser, ConformanceOptions *options,
                             QString *error)
{
    options->enabled = parser.isSet(QString::fromLatin1(CONFORMANCE));
    if (!options->enabled) {
        // Refused rather than ignored: otherwise a user who forgot --conformance would get an
        // ordinary poll with these settings silently dropped.
        for (const char *name : {PROFILE, SCRATCH_WORDS, SCRATCH_BITS, JUNIT}) {
            if (parser.isSet(QString::fromLatin1(name)))
                return fail(error,
                            QStringLiteral("--%1 belongs to a conformance run: add "
                                           "--conformance")
                                .arg(QString::fromLatin1(name)));
        }
        return true;
    }
    // isSet is true only for what the user typed, so a default value of one of these options does
    // not stop the run.
    for (const char *name : REQUEST_OPTIONS) {
        if (parser.isSet(QString::fromLatin1(name)))
            return fail(error,
                        QStringLiteral("%1%2 sets a poll's request; a conformance run "
                                       "chooses its own")
                            .arg(QString::fromLatin1(name).size() == 1 ? QStringLiteral("-")
                                                                       : QStringLiteral("--"),
                                 QString::fromLatin1(name)));
    }
    // One positional argument is left for the target; a second would be a value to write.
    if (parser.positionalArguments().size() > 1)
        return fail(error,
                    QStringLiteral("a conformance run takes no values to write: it writes "
                                   "only inside --scratch-words and --scratch-bits"));
    if (parser.value(QStringLiteral("a")).trimmed() == QLatin1String("0"))
        return fail(error,
                    QStringLiteral("a conformance run checks one station: station 0 is the "
                                   "broadcast address (the run sends broadcasts itself)"));
    if (parser.isSet(QString::fromLatin1(PROFILE))) {
        // Case does not matter, so "Generic" is accepted. Without --profile the field keeps the
        // value the caller passed in.
        const QString profile = parser.value(QString::fromLatin1(PROFILE)).toLower();
        if (profile == QLatin1String("driver"))
            options->profile = ConformanceProfile::Driver;
        else if (profile == QLatin1String("generic"))
            options->profile = ConformanceProfile::Generic;
        else
            return fail(error,
                        QStringLiteral("bad profile \"%1\": driver or generic")
                            .arg(parser.value(QString::fromLatin1(PROFILE))));
    }
    // Words are read before bits, and a bad word range ends the parse, so *error holds just that
    // message.
    if (!parseRanges(parser, SCRATCH_WORDS, "registers", &options->scratchWords, error)
        || !parseRanges(parser, SCRATCH_BITS, "coils", &options->scratchBits, error))
        return false;
    options->junitPath = parser.value(QString::fromLatin1(JUNIT));
    return true;
}
