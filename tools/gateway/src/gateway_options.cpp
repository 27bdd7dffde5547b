/*
 * Turns the command line, and the settings file it may name, into a checked GatewayOptions. The
 * arguments are parsed twice: the first pass finds --help, --version and --config, then
 * configArguments rewrites the file's entries as arguments placed ahead of the command line's, and
 * a second Parser reads the merged list. Values from the file and from the command line thus go
 * through the same range checks. A check that fails ends the parse at once with one message, so
 * the order of the checks decides which mistake is reported. What neither source sets keeps the
 * default that the GatewayOptions members start with.
 */
#include "gateway_options.h"

#include "common/line_options.h"
#include "common/settings_file.h"
#include "common/text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QMap>
#include <QSet>

namespace {

QString defaultText(int value) { return QStringLiteral(" (default %1)").arg(value); }

// The option definitions together with the list of flags, built alike for both passes of
// parseGatewayOptions. The options of the line come from line.all(), in the constructor as well as
// in names(), so one added there is known here without a change.
struct Parser {
    QCommandLineParser parser;
    LineOptions line;
    QStringList flags;  // the options that take no value

    Parser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Modbus TCP in front of a Modbus ASCII line: every Modbus TCP request becomes one\n"
            "Modbus ASCII frame to TARGET (the unit identifier is the station), and the reply\n"
            "goes back to the TCP master. TARGET is a serial device (/dev/ttyUSB0) or\n"
            "HOST:PORT of a Modbus ASCII slave over TCP.\n"
            "SIGUSR1 prints the counters; SIGINT or SIGTERM stops it (exit status 0). Exit\n"
            "status 2: a bad option or setting; 3: an address cannot be listened on."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addPositionalArgument(
            QStringLiteral("TARGET"),
            QStringLiteral("The Modbus ASCII line: a serial device or HOST:PORT."));
        add(QStringLiteral("config"), QStringLiteral("FILE"),
            QStringLiteral("Read the options from FILE, an INI file of key=value lines: every "
                           "option without its \"--\" is a key (trace=true, listen=[::]:502, "
                           "target=/dev/ttyUSB0, ...). An option on the command line overrides "
                           "its key."));
        add(QStringLiteral("listen"), QStringLiteral("ADDR:PORT"),
            QStringLiteral("Serve Modbus TCP on ADDR:PORT ([IPv6]:PORT, *:PORT for every "
                           "address); may be given more than once; port 0 picks a free port. "
                           "Default: every address, IPv4 and IPv6, on port %1.")
                .arg(DEFAULT_LISTEN_PORT));
        add(QStringLiteral("timeout"), QStringLiteral("MS"),
            QStringLiteral("Wait MS milliseconds for a station's reply")
                + defaultText(DEFAULT_TIMEOUT_MS)
                + QStringLiteral("; none in time: exception 11 (gateway target device failed "
                                 "to respond)."));
        add(QStringLiteral("retries"), QStringLiteral("N"),
            QStringLiteral("Send a request again up to N times when the reply is no valid frame "
                           "of that station and function")
                + defaultText(DEFAULT_RETRIES)
                + QStringLiteral("; then exception 11. A timeout is not tried again."));
        add(QStringLiteral("pause"), QStringLiteral("MS"),
            QStringLiteral("Leave the line quiet MS milliseconds between a reply (or a "
                           "broadcast) and the next request")
                + defaultText(DEFAULT_PAUSE_MS) + QStringLiteral("."));
        add(QStringLiteral("max-connections"), QStringLiteral("N"),
            QStringLiteral("TCP masters served at once") + defaultText(DEFAULT_MAX_CONNECTIONS)
                + QStringLiteral("; a new one beyond that takes the place of one idle for "
                                 "--displace-after seconds, or is closed."));
        add(QStringLiteral("idle-timeout"), QStringLiteral("S"),
            QStringLiteral("Close a TCP master that sent no complete request for S seconds "
                           "while none of its requests was waiting")
                + defaultText(DEFAULT_IDLE_TIMEOUT_S) + QStringLiteral("; 0: never."));
        add(QStringLiteral("displace-after"), QStringLiteral("S"),
            QStringLiteral("With every --max-connections slot taken, a new master takes the "
                           "place of the one idle the longest only if that one sent no "
                           "complete request for S seconds")
                + defaultText(DEFAULT_DISPLACE_AFTER_S)
                + QStringLiteral("; else the new master is closed at once. 0: always."));
        add(QStringLiteral("trace"), QString(),
            QStringLiteral("Print every exchange on one line: the TCP master, the transaction "
                           "identifier, the request in words, the ASCII frames out and in, the "
                           "time on the line."));
        // A value option rather than a flag: it is on by default, and a flag could only turn
        // something on. timestamps=off in the settings file therefore travels as --timestamps=off.
        add(QStringLiteral("timestamps"), QStringLiteral("on|off"),
            QStringLiteral("Start every output line with the date and time (default on)."));
        // The last name of an option serves as its long name, the form in which the settings file
        // uses it as a key. An option without a value name takes no value and joins flags, as in
        // add.
        for (const QCommandLineOption &option : line.all()) {
            parser.addOption(option);
            if (option.valueName().isEmpty())
                flags << option.names().constLast();
        }
    }

    // An empty valueName makes the option a flag. The list in flags must agree with what the
    // parser was told, because configArguments decides from it whether a key's value is passed on
    // or only read as yes or no.
    void add(const QString &name, const QString &valueName, const QString &description)
    {
        QCommandLineOption option(name, description);
        if (valueName.isEmpty())
            flags << name;
        else
            option.setValueName(valueName);
        parser.addOption(option);
    }

    // Every long name the parser knows.
    QSet<QString> names() const
    {
        QSet<QString> all;
        for (const QCommandLineOption &o : line.all())
            all.insert(o.names().constLast());
        // Kept by hand beside the add calls of the constructor: an option missing here would work
        // on the command line but be refused as a key of the settings file. help and version are
        // not in the list, so they are no keys.
        for (const char *name :
             {"config", "listen", "timeout", "retries", "pause", "max-connections", "idle-timeout",
              "displace-after", "trace", "timestamps"})
            all.insert(latin1(name));
        return all;
    }
};

// The arguments a settings file stands for, placed before the command line's
// so that an option given on both is taken from the command line; its
// target in *target.
bool configArguments(const QString &path, const Parser &p, const QCommandLineParser &given,
                     QStringList *arguments, QString *target, QString *error)
{
    QList<SettingsEntry> entries;
    if (!readSettingsFile(path, &entries, error))
        return false;
    const QSet<QString> names = p.names();
    for (const SettingsEntry &entry : entries) {
        // The target is a positional argument, not an option, so it goes back separately: put
        // among the arguments it would count as a second TARGET when the command line names one
        // too. If entries holds several target keys, the last one stands.
        if (entry.key == QLatin1String("target")) {
            *target = entry.value;
            continue;
        }
        // config is a known name but refused as a key, so one settings file cannot pull in
        // another.
        if (!names.contains(entry.key) || entry.key == QLatin1String("config")) {
            *error = QStringLiteral("%1 on line %2 of the config file %3: there is no such "
                                    "option")
                         .arg(entry.key)
                         .arg(entry.line)
                         .arg(path);
            return false;
        }
        // The command line's addresses replace the file's.
        if (entry.key == QLatin1String("listen") && given.isSet(entry.key))
            continue;
        // A flag has no value to hand over: trace=true becomes --trace, trace=false adds nothing,
        // and a value that parseYesNo does not accept refuses the whole file.
        if (p.flags.contains(entry.key)) {
            bool on = false;
            if (!parseYesNo(entry.value, &on)) {
                *error = QStringLiteral("%1=%2 on line %3 of the config file %4: %5 expected")
                             .arg(entry.key, entry.value)
                             .arg(entry.line)
                             .arg(path, latin1(YES_NO_EXPECTED));
                return false;
            }
            if (on)
                *arguments << QStringLiteral("--") + entry.key;
            continue;
        }
        const QStringList values = entry.key == QLatin1String("listen")
            ? entry.value.split(QLatin1Char(','), Qt::SkipEmptyParts)
            : QStringList{entry.value};
        // Name and value form one argument, so the parser takes the text after the equals sign as
        // the value even when it is empty or starts with a dash.
        for (const QString &value : values)
            *arguments << QStringLiteral("--%1=%2").arg(entry.key, value.trimmed());
    }
    return true;
}

// An option that was not given leaves *value alone, which is how the defaults survive. With the
// range 0 to 10, --retries 11 is refused with "--retries 11: a whole number from 0 to 10
// expected".
bool readInt(const QCommandLineParser &parser, const QString &name, int low, int high, int *value,
             QString *error)
{
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    if (!parseInt(text, low, high, value)) {
        *error = QStringLiteral("--%1 %2: a whole number from %3 to %4 expected")
                     .arg(name, text)
                     .arg(low)
                     .arg(high);
        return false;
    }
    return true;
}

}  // namespace

// *address is written only when host and port have both passed. The host is neither looked up nor
// checked as an address here.
bool parseListenAddress(const QString &text, ListenAddress *address)
{
    // The last colon separates the port, since an IPv6 host has colons of its own: [::1]:1502
    // gives the host ::1 and the port 1502.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    // Without brackets the split would be ambiguous: ::1:502 leaves the host ::1, which still has
    // a colon, and is refused. So is [::1] without a port: its last colon lies inside the
    // brackets, and the host left over is "[:".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false;  // an IPv6 address goes in brackets
    if (host == QLatin1String("*"))
        host.clear();
    int port = 0;
    if (!parseInt(text.mid(colon + 1), 0, 65535, &port))
        return false;
    address->host = host;
    address->port = port;
    return true;
}

// *options is filled step by step as the checks pass, so after Refused it may hold part of the
// settings and is not to be used. It should come in freshly constructed: the defaults are its
// members' initial values, and addresses are appended to listen.
ParseOutcome parseGatewayOptions(const QStringList &arguments, GatewayOptions *options,
                                 QString *error, QString *helpText)
{
    // The first pass sees the command line alone. Help and version are answered before the
    // settings file is opened, so a missing or faulty file does not stand in their way.
    Parser first;
    if (!first.parser.parse(arguments)) {
        *error = first.parser.errorText();
        return ParseOutcome::Refused;
    }
    if (first.parser.isSet(QStringLiteral("help"))) {
        *helpText = first.parser.helpText();
        return ParseOutcome::ShowHelp;
    }
    if (first.parser.isSet(QStringLiteral("version")))
        return ParseOutcome::ShowVersion;

    // parse() skips the first element as the program's name, so that name must lead the merged
    // list too, ahead of the file's arguments.
    QStringList merged{arguments.value(0)};
    QString configTarget;
    if (first.parser.isSet(QStringLiteral("config"))) {
        options->configPath = first.parser.value(QStringLiteral("config"));
        if (!configArguments(options->configPath, first, first.parser, &merged, &configTarget,
                             error))
            return ParseOutcome::Refused;
    }
    // With timeout=500 in the file and --timeout 2000 on the command line, both end up in the
    // list, and value() returns the last one, 2000. --config is in the list again, but the second
    // pass does not read the file another time.
    merged += arguments.mid(1);
    Parser p;
    if (!p.parser.parse(merged)) {
        *error = p.parser.errorText();
        return ParseOutcome::Refused;
    }
    const QCommandLineParser &parser = p.parser;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        *error = QStringLiteral("one TARGET expected, not %1: %2")
                     .arg(positional.size())
                     .arg(positional.join(QStringLiteral(" ")));
        return ParseOutcome::Refused;
    }
    // A TARGET on the command line goes before the file's target key; configTarget is empty when
    // there is no file or no such key in it.
    const QString target = positional.isEmpty() ? configTarget : positional.first();
    if (target.isEmpty()) {
        *error = QStringLiteral("no TARGET: name the Modbus ASCII line, a serial device "
                                "(/dev/ttyUSB0) or HOST:PORT");
        return ParseOutcome::Refused;
    }
    if (!parseLineTarget(target, &options->target, error))
        return ParseOutcome::Refused;
    // Port 0 means a free port when listening, but it names nothing to connect to, so a TCP target
    // may not have it.
    if (options->target.isTcp() && options->target.port == 0) {
        *error = QStringLiteral("TARGET %1: a TCP target needs its port, HOST:PORT").arg(target);
        return ParseOutcome::Refused;
    }
    // Gets the target that parseLineTarget has just filled, so it has to run after that call. It
    // reads from the second parser, which holds the file's options as well.
    if (!p.line.read(parser, target, &options->target, error))
        return ParseOutcome::Refused;

    // Unlike value(), values() returns every occurrence, so the addresses add up. That is why
    // configArguments leaves out the file's addresses when the command line has its own.
    for (const QString &text : parser.values(QStringLiteral("listen"))) {
        ListenAddress address;
        if (!parseListenAddress(text, &address)) {
            *error = QStringLiteral("--listen %1: ADDR:PORT, [IPv6]:PORT or *:PORT expected, the "
                                    "port 0 to 65535")
                         .arg(text);
            return ParseOutcome::Refused;
        }
        options->listen << address;
    }
    // The chain stops at the first value refused, so *error names that one alone. timeout and
    // max-connections start at 1; for the others 0 has a meaning: no second try, no pause, never
    // closing an idle master, always displacing.
    if (!readInt(parser, QStringLiteral("timeout"), 1, MAX_TIMEOUT_MS, &options->timeoutMs, error)
        || !readInt(parser, QStringLiteral("retries"), 0, MAX_RETRIES, &options->retries, error)
        || !readInt(parser, QStringLiteral("pause"), 0, MAX_PAUSE_MS, &options->pauseMs, error)
        || !readInt(parser, QStringLiteral("max-connections"), 1, 1000, &options->maxConnections,
                    error)
        || !readInt(parser, QStringLiteral("idle-timeout"), 0, 86400, &options->idleTimeoutS, error)
        || !readInt(parser, QStringLiteral("displace-after"), 0, 86400, &options->displaceAfterS,
                    error))
        return ParseOutcome::Refused;
    options->trace = parser.isSet(QStringLiteral("trace"));
    // isSet is asked first so that parseYesNo sees only a value that was really given; otherwise
    // timestamps keeps its default.
    if (parser.isSet(QStringLiteral("timestamps"))
        && !parseYesNo(parser.value(QStringLiteral("timestamps")), &options->timestamps)) {
        *error = QStringLiteral("--timestamps %1: on or off expected")
                     .arg(parser.value(QStringLiteral("timestamps")));
        return ParseOutcome::Refused;
    }
    return ParseOutcome::Run;
}
