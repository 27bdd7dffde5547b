/*
 * Turns the command line into a filled PollOptions, or into one error message for the user. Parser
 * declares the options and parsePollOptions() reads them step by step, leaving with false at the
 * first fault, so the options count only after it returned true. The steps build on each other:
 * type and word order come before the written values, the values before the function and count,
 * and the quantity before the address range. With --monitor the reading branches off to
 * parseMonitorOptions() after the settings both modes share. The help text and the list of option
 * names are built from the same Parser.
 */
#include "poll_options.h"

#include "common/line_options.h"
#include "common/text.h"

#include "poll_values.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>

namespace {

// A fresh Parser is built for each parse, help text and name list, so no state is left between
// calls. An option declared here is known to the parser only when all() lists it as well, since
// the constructor registers what all() returns. Members are initialised before the constructor
// body runs, so all() may read them there.
struct Parser {
    QCommandLineParser parser;
    // The station and the type carry defaults, so parser.value() gives text to parse even when
    // they are not on the command line. The other options declared here have none, and the code
    // asks isSet() before it reads their values.
    QCommandLineOption station{
        QStringList{QStringLiteral("a"), QStringLiteral("station")},
        QStringLiteral("Station address, 1 to 247; 0 broadcasts a write (no reply). "
                       "Default 1."),
        QStringLiteral("station"), QStringLiteral("1")};
    QCommandLineOption type{
        QStringList{QStringLiteral("t"), QStringLiteral("type")},
        QStringLiteral(
            "Data type: 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers "
            "(default). Registers as 3:hex or 4:hex (hexadecimal), 4:int16 (signed 16-bit), "
            "4:int or 4:int32 (signed 32-bit, two registers, as in mbpoll), 4:float (32-bit "
            "float, two registers)."),
        QStringLiteral("type"), QStringLiteral("4")};
    // No default is set here, because it depends on zeroBased: 1 without -0 and 0 with it.
    // parsePollOptions() fills it in.
    QCommandLineOption reference{
        QStringList{QStringLiteral("r"), QStringLiteral("reference")},
        QStringLiteral(
            "First reference. References are 1-based: reference 1 is protocol address 0, "
            "as in the usual poll tools and PLC register maps. Default 1 (0 with -0)."),
        QStringLiteral("ref")};
    // The digit names -0 and -1 are why negative numbers among the values of a write need care:
    // "-10" would be read as -1 and -0 together.
    QCommandLineOption zeroBased{
        QStringList{QStringLiteral("0"), QStringLiteral("zero-based")},
        QStringLiteral("References are 0-based: -r gives the protocol address itself.")};
    QCommandLineOption count{
        QStringList{QStringLiteral("c"), QStringLiteral("count")},
        QStringLiteral("Number of values to read, default 1: at most 125 registers "
                       "or 2000 coils or inputs in one request."),
        QStringLiteral("count")};
    QCommandLineOption lowWordFirst{
        QStringList{QStringLiteral("w"), QStringLiteral("low-word-first")},
        QStringLiteral("32-bit values (int, float) have their low word in the first register. "
                       "Default: high word first.")};
    QCommandLineOption highWordFirst{
        QStringList{QStringLiteral("B"), QStringLiteral("high-word-first")},
        QStringLiteral("32-bit values have their high word in the first register (mbpoll's \"big "
                       "endian\"): the default here.")};
    QCommandLineOption function{
        QStringList{QStringLiteral("fc")},
        QStringLiteral(
            "Use this function code: 1 or 2 to read bits, 3 or 4 to read registers, 5 or 15 "
            "to write coils, 6 or 16 to write registers."),
        QStringLiteral("code")};
    QCommandLineOption port{QStringList{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("TCP port of a host given without :PORT, default 502."),
                            QStringLiteral("port")};
    // The serial line's own options are kept in LineOptions; all() adds them through line.all(),
    // and their values are taken with line.read().
    LineOptions line;
    QCommandLineOption timeout{QStringList{QStringLiteral("o"), QStringLiteral("timeout")},
                               QStringLiteral("Reply timeout in seconds, 0.01 to 600, default 1."),
                               QStringLiteral("seconds")};
    QCommandLineOption interval{QStringList{QStringLiteral("l"), QStringLiteral("interval")},
                                QStringLiteral("Time between polls in milliseconds, default 1000."),
                                QStringLiteral("ms")};
    QCommandLineOption once{QStringList{QStringLiteral("1"), QStringLiteral("once")},
                            QStringLiteral("Poll once and stop (the same as -n 1).")};
    QCommandLineOption polls{
        QStringList{QStringLiteral("n"), QStringLiteral("polls")},
        QStringLiteral("Number of polls. Default: reads poll until Ctrl-C, writes "
                       "are sent once."),
        QStringLiteral("count")};
    QCommandLineOption retries{
        QStringList{QStringLiteral("retries")},
        QStringLiteral(
            "Send a request again this often after a timeout, a bad LRC, a cut-short reply "
            "or a lost connection (0 to 10, default 0)."),
        QStringLiteral("count")};
    QCommandLineOption trace{
        QStringList{QStringLiteral("v"), QStringLiteral("trace")},
        QStringLiteral("Print every frame sent and received, with a timestamp.")};
    QCommandLineOption capture{
        QStringList{QStringLiteral("capture")},
        QStringLiteral("Write every request sent and every reply received, with its time and "
                       "line, to FILE as a pcapng capture that Wireshark opens with the "
                       "modbus_ascii.lua dissector (the file is emptied first)."),
        QStringLiteral("FILE")};
    QCommandLineOption format{
        QStringList{QStringLiteral("format")},
        QStringLiteral("Output: text (default), csv or json (one object a poll)."),
        QStringLiteral("format")};
    QCommandLineOption csv{
        QStringList{QStringLiteral("csv")},
        QStringLiteral("Also append the values of every poll (or exchange watched) to FILE as "
                       "CSV rows: time (RFC 3339), station, function, reference, value, raw. "
                       "A header line goes into a new or empty file."),
        QStringLiteral("file")};
    QCommandLineOption monitor{
        QStringList{QStringLiteral("monitor")},
        QStringLiteral(
            "Watch the line instead of polling: one line a request and its reply, in words, "
            "with the faults seen; a summary at Ctrl-C. A serial device is only read, never "
            "written. For TCP give --listen: the monitor relays a master to the target.")};
    QCommandLineOption listen{
        QStringList{QStringLiteral("listen")},
        QStringLiteral("With --monitor and a TCP target: accept masters on ADDR:PORT and pass "
                       "every byte to and from the target unchanged."),
        QStringLiteral("addr:port")};
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and the exit statuses.")};
    QCommandLineOption version{QStringList{QStringLiteral("V"), QStringLiteral("version")},
                               QStringLiteral("Show the version.")};
    // mbpoll's habits: its mode (only ascii here) and its RS-485 switches.
    QCommandLineOption mode{
        QStringList{QStringLiteral("m"), QStringLiteral("mode")},
        QStringLiteral("Modbus mode: ascii, the only one this tool speaks, on a serial line and "
                       "on TCP alike (mbpoll's rtu and tcp are not spoken here)."),
        QStringLiteral("mode")};
    // This and rs485OnSend are shorthands that cannot stand beside --rs485 or --rs485-rts, nor
    // beside each other; readRs485Switches() refuses those mixes.
    QCommandLineOption rs485AfterSend{
        QStringList{QStringLiteral("R")},
        QStringLiteral("As mbpoll's -R: --rs485 --rs485-rts after-send.")};
    QCommandLineOption rs485OnSend{QStringList{QStringLiteral("F")},
                                   QStringLiteral("As mbpoll's -F: --rs485 --rs485-rts on-send.")};

    // The one list of options: the constructor registers it and pollOptionNames() walks it, so an
    // option left out here is neither accepted nor listed.
    QList<QCommandLineOption> all() const
    {
        return QList<QCommandLineOption>{station,      type,          reference, zeroBased, count,
                                         lowWordFirst, highWordFirst, function,  port}
        + line.all() + QList<QCommandLineOption>{mode, rs485AfterSend, rs485OnSend}
        + QList<QCommandLineOption>{timeout, interval, once,    polls,  retries, trace,  capture,
                                    format,  csv,      monitor, listen, help,    version}
        + conformanceCommandLineOptions();
    }

    Parser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "A Modbus ASCII master: reads or writes a station's coils and registers over "
            "a serial line or over TCP, for commissioning and checking a link."));
        parser.addOptions(all());
        parser.addPositionalArgument(
            QStringLiteral("target"),
            QStringLiteral(
                "A serial device by its path (/dev/ttyUSB0), or for Modbus ASCII over TCP "
                "HOST:PORT or a host alone (port 502, or -p)."));
        parser.addPositionalArgument(
            QStringLiteral("values"),
            QStringLiteral("Values to write; none to read. Write negative values after \"--\"."),
            QStringLiteral("[values...]"));
    }
};

// Returns false so that a check can report and leave in one statement, return fail(...). The
// message is stored without a check, so error must not be null.
bool fail(QString *error, const QString &message)
{
    *error = message;
    return false;
}

// What the command line knows of each data type: the -t digit, the name in
// messages and output, the read function used unless --fc names the other
// one that reads the same area, and the write functions (0: read-only).
struct DataTypeRow {
    DataType type;
    const char *digit;
    const char *name;
    int read;
    int otherRead;
    // writeOne takes a single value and writeMany several. Both are 0 for a type that cannot be
    // written; isReadOnly() and functionFits() test writeOne alone, so the two must be 0 together.
    int writeOne;
    int writeMany;
};

// The holding registers row must stay fourth, as rowOf() falls back to index 3. The digits follow
// -t, not the function codes: "4" reads with function 3 and "3" with function 4.
constexpr DataTypeRow DATA_TYPES[] = {
    {DataType::Coils, "0", "coils", FC_READ_COILS, FC_READ_DISCRETE_INPUTS, FC_WRITE_SINGLE_COIL,
     FC_WRITE_MULTIPLE_COILS},
    {DataType::DiscreteInputs, "1", "discrete inputs", FC_READ_DISCRETE_INPUTS, FC_READ_COILS, 0,
     0},
    {DataType::InputRegisters, "3", "input registers", FC_READ_INPUT_REGISTERS,
     FC_READ_HOLDING_REGISTERS, 0, 0},
    {DataType::HoldingRegisters, "4", "holding registers", FC_READ_HOLDING_REGISTERS,
     FC_READ_INPUT_REGISTERS, FC_WRITE_SINGLE_REGISTER, FC_WRITE_MULTIPLE_REGISTERS},
};

const DataTypeRow &rowOf(DataType type)
{
    for (const DataTypeRow &row : DATA_TYPES) {
        if (row.type == type)
            return row;
    }
    // Reached only for a value that no row holds; holding registers are also the default type of
    // the command line.
    return DATA_TYPES[3];
}

bool isReadOnly(DataType type) { return rowOf(type).writeOne == 0; }

// The suffix of -t 3 and -t 4 (4:hex and so on).
struct RegisterFormatRow {
    const char *suffix;
    RegisterFormat format;
};

// As in mbpoll: "int" is 32-bit, "int16" the signed register.
constexpr RegisterFormatRow REGISTER_FORMATS[] = {
    {"hex", RegisterFormat::Hex},       {"int16", RegisterFormat::Signed},
    {"int", RegisterFormat::Int32},     {"int32", RegisterFormat::Int32},
    {"float", RegisterFormat::Float32},
};

// Splits "4:hex" at the colon into the table "4" and the suffix "hex". A bare "4:" has an empty
// suffix, which matches no row and is refused, while "4" without a colon leaves options->format as
// it was. The type is stored before the suffix is checked, so it may be set even when this returns
// false.
bool parseType(const QString &text, PollOptions *options)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString table = colon < 0 ? text : text.left(colon);
    const QString suffix = colon < 0 ? QString() : text.mid(colon + 1).toLower();
    const DataTypeRow *type = nullptr;
    for (const DataTypeRow &row : DATA_TYPES) {
        if (table == QLatin1String(row.digit))
            type = &row;
    }
    if (type == nullptr)
        return false;
    options->type = type->type;
    if (colon < 0)
        return true;
    // Bits have no register format, so "0:hex" is refused before the suffix is looked up.
    if (type->type != DataType::InputRegisters && type->type != DataType::HoldingRegisters)
        return false;
    for (const RegisterFormatRow &row : REGISTER_FORMATS) {
        if (suffix == QLatin1String(row.suffix)) {
            options->format = row.format;
            return true;
        }
    }
    return false;
}

// -m: Modbus ASCII is the only mode; the others get a hint where to turn.
bool readMode(const Parser &p, QString *error)
{
    if (!p.parser.isSet(p.mode))
        return true;
    // The mode is compared in lower case, so "ASCII" passes too, but the error message quotes it
    // as typed.
    const QString mode = p.parser.value(p.mode).toLower();
    if (mode == QLatin1String("ascii"))
        return true;
    QString hint;
    if (mode == QLatin1String("tcp"))
        hint = QStringLiteral(
            "; for a Modbus TCP slave use a Modbus TCP master (mbpoll -m tcp), and to reach a "
            "panel from a Modbus TCP master see modbus-ascii-gateway");
    else if (mode == QLatin1String("rtu"))
        hint = QStringLiteral("; for a Modbus RTU slave use a Modbus RTU master (mbpoll -m rtu)");
    return fail(error,
                QStringLiteral("bad mode \"%1\": this tool speaks Modbus ASCII only (-m "
                               "ascii), on a serial line and on TCP alike%2")
                    .arg(p.parser.value(p.mode), hint));
}

// mbpoll's -R and -F: --rs485 (which the line's options took them for)
// with RTS after or while sending.
bool readRs485Switches(const Parser &p, LineTarget *target, QString *error)
{
    const bool after = p.parser.isSet(p.rs485AfterSend);
    const bool on = p.parser.isSet(p.rs485OnSend);
    if (!after && !on)
        return true;
    if (after && on)
        return fail(error, QStringLiteral("-R and -F are the two RS-485 modes: give one"));
    const char *name = after ? "-R" : "-F";
    // Either switch already means --rs485 with a given RTS mode, so naming those options as well
    // is refused even when they would agree.
    if (p.parser.isSet(p.line.rs485) || p.parser.isSet(p.line.rs485Rts))
        return fail(error,
                    QStringLiteral("%1 is --rs485 --rs485-rts %2: give one or the other")
                        .arg(latin1(name), latin1(after ? "after-send" : "on-send")));
    target->serial.rs485.rts = after ? Rs485Rts::AfterSend : Rs485Rts::OnSend;
    return true;
}

// Tells whether a function named with --fc can serve the type. For coils, a read may use 1 or 2
// and a write 5 or 15. The test for writeOne != 0 keeps a read-only type from matching its own
// zeros in a write.
bool functionFits(DataType type, bool write, int function)
{
    const DataTypeRow &row = rowOf(type);
    if (write)
        return row.writeOne != 0 && (function == row.writeOne || function == row.writeMany);
    return function == row.read || function == row.otherRead;
}

// Values go to one of two lists, bits for coils and words for registers. The type, format and
// lowWordFirst must be set before the call, as they decide how each text is read. A 32-bit value
// adds two words, in the order lowWordFirst names, so words may be twice as long as the list of
// values given.
bool parseWriteValues(const QStringList &texts, PollOptions *options, QString *error)
{
    for (const QString &text : texts) {
        if (options->type == DataType::Coils) {
            bool bit = false;
            if (!parseCoilValue(text, &bit))
                return fail(
                    error,
                    QStringLiteral("bad coil value \"%1\": write 1 or 0 (on or off)").arg(text));
            options->bits.append(bit);
            continue;
        }
        QVector<quint16> words;
        if (!parseRegisterValue(text, options->format, options->lowWordFirst, &words))
            return fail(error,
                        QStringLiteral("bad value \"%1\" for %2")
                            .arg(text, registerFormatName(options->format)));
        options->words += words;
    }
    return true;
}

}  // namespace

QString dataTypeName(DataType type) { return latin1(rowOf(type).name); }

QList<QStringList> pollOptionNames()
{
    Parser p;
    QList<QStringList> options;
    for (const QCommandLineOption &option : p.all()) {
        QStringList names;
        // A name of one character takes one dash and a longer one two, so the station option gives
        // "-a" and "--station", and fc gives "--fc".
        for (const QString &name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        options << names;
    }
    return options;
}

// QCommandLineParser writes the option list from the declarations in Parser; the examples and exit
// statuses are plain text and have to be kept in step with the program by hand.
QString pollHelpText()
{
    Parser p;
    return p.parser.helpText()
        + QStringLiteral(
               "\nExamples:\n"
               "  modbus-ascii-poll -a 1 -t 4 -r 1 -c 10 -1 127.0.0.1:8888\n"
               "      reads holding registers 1 to 10 (addresses 0 to 9) once\n"
               "  modbus-ascii-poll -a 7 -t 0 -r 5 -c 16 -b 19200 /dev/ttyUSB0\n"
               "      reads coils 5 to 20 every second at 19200 baud 8N1, until Ctrl-C\n"
               "  modbus-ascii-poll -a 1 -t 4 -r 101 127.0.0.1:8888 12 13 14\n"
               "      writes 12, 13, 14 to holding registers 101 to 103 (function 16)\n"
               "  modbus-ascii-poll --monitor -b 19200 /dev/ttyUSB0\n"
               "      watches the line (read-only): each request and reply in words, until Ctrl-C\n"
               "  modbus-ascii-poll --monitor --listen 0.0.0.0:5020 127.0.0.1:8888\n"
               "      relays masters on port 5020 to 127.0.0.1:8888, and watches the frames\n"
               "\nExit status:\n"
               "   0 every poll answered      7 reply from another station\n"
               "   2 bad command line         8 reply for another function\n"
               "   3 cannot open the port     9 reply cut short\n"
               "   4 serial device in use    10 reply malformed or not fitting the request\n"
               "   5 no reply (timeout)      11 exception reply\n"
               "   6 reply with a bad LRC    12 connection or device lost\n"
               "--conformance: 0 every check passed, 13 a check failed, 14 none failed but\n"
               "some were skipped or the run was stopped, 15 a written value was not restored.\n"
               "When several polls fail, the status is that of the last failure.\n");
}

// A negative value among the values of a write is taken for options
// ("-1" is --once, "-5" unknown) unless it comes after "--".
bool looksNegative(const QString &argument)
{
    // The pattern takes "-5", "-1.5", "-.5" and "-2e3", but not "-a" or a lone "-". It is anchored
    // at both ends, so "-1x" does not match. Being static, it is built once.
    static const QRegularExpression pattern(
        QStringLiteral("^-([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    return pattern.match(argument).hasMatch();
}

QString negativeValueHint(const QString &value)
{
    return QStringLiteral(
               "write negative values after \"--\", as in: modbus-ascii-poll -t 4 -r 1 HOST:PORT "
               "-- %1")
        .arg(value);
}

namespace {

// Used for polling and for the monitor alike; without -o it leaves options->timeoutSeconds as it
// was.
bool parseTimeout(const QCommandLineParser &parser, const QCommandLineOption &timeout,
                  PollOptions *options, QString *error)
{
    if (!parser.isSet(timeout))
        return true;
    bool ok = false;
    const double seconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0.01 || seconds > 600)
        return fail(
            error,
            QStringLiteral("bad timeout \"%1\": 0.01 to 600 seconds").arg(parser.value(timeout)));
    options->timeoutSeconds = seconds;
    return true;
}

// --monitor: the target, the serial line or the relay's address, the reply
// timeout, the register format and the outputs; nothing of a request.
bool parseMonitorOptions(Parser &p, const QString &target, bool values, PollOptions *options,
                         QString *error)
{
    const QCommandLineParser &parser = p.parser;
    options->monitor = true;
    if (values)
        return fail(error, QStringLiteral("--monitor only listens: give no values to write"));
    if (options->conformance.enabled)
        return fail(error, QStringLiteral("--monitor and --conformance: give one"));
    // A TCP target needs --listen and a serial device must not have it. Comparing the two with !=
    // catches both mismatches, and the kind of target then picks the message.
    if (options->target.isTcp() != parser.isSet(p.listen))
        return fail(error,
                    options->target.isTcp()
                        ? QStringLiteral("--monitor of a TCP target is a relay: give --listen "
                                         "ADDR:PORT for the master to connect to")
                        : QStringLiteral("--listen relays TCP: %1 is a serial device").arg(target));
    if (parser.isSet(p.listen)) {
        // ADDR:PORT, [IPv6]:PORT; port 0 takes a free one (the monitor tells which).
        const QString text = parser.value(p.listen);
        // The last colon parts host from port, so the colons of an IPv6 address stay in the host:
        // "[::1]:5020" gives "[::1]" and 5020, and the brackets come off next. With no colon, or
        // with nothing before it, the check below refuses the text.
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        QString host = text.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        int port = 0;
        if (colon <= 0 || host.isEmpty() || !parseInt(text.mid(colon + 1), 0, 65535, &port))
            return fail(error, QStringLiteral("bad --listen \"%1\": ADDR:PORT").arg(text));
        LineTarget listen;
        listen.host = host;
        listen.port = port;
        options->listenHost = listen.host;
        options->listenPort = listen.port;
    }
    options->zeroBased = parser.isSet(p.zeroBased);
    if (!p.line.read(parser, target, &options->target, error))
        return false;
    if (!parseTimeout(parser, p.timeout, options, error))
        return false;
    options->trace = parser.isSet(p.trace);
    return true;
}

}  // namespace

bool parsePollOptions(const QStringList &arguments, PollOptions *options, QString *error)
{
    Parser p;
    // Short options may be run together, so "-v1" means -v and -1. The same rule makes "-5" an
    // attempt at an option named 5 rather than a number.
    p.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const int endOfOptions = arguments.indexOf(QStringLiteral("--"));
    // What follows "--" is taken as values whatever it looks like, so the checks for negative
    // numbers look only at the part before it. With no "--" that is the whole command line.
    const QStringList optionPart =
        endOfOptions < 0 ? arguments : QStringList(arguments.mid(0, endOfOptions));
    // parse() reports a failure back to this function, where process() would print the message and
    // exit.
    if (!p.parser.parse(arguments)) {
        for (const QString &argument : optionPart) {
            // "-1" and "-0" are passed over, since they are valid options and cannot be what
            // parse() refused; "-5" can be, and gets the hint about "--".
            if (looksNegative(argument) && argument != QLatin1String("-1")
                && argument != QLatin1String("-0"))
                return fail(error,
                            p.parser.errorText()
                                + QStringLiteral(" (%1)").arg(negativeValueHint(argument)));
        }
        return fail(error, p.parser.errorText());
    }
    QCommandLineParser &parser = p.parser;
    // Asked before the target and the values are checked, so -h and -V work without a target. Only
    // a command line that parse() itself refuses stops them.
    if (parser.isSet(p.help)) {
        options->help = true;
        return true;
    }
    if (parser.isSet(p.version)) {
        options->version = true;
        return true;
    }

    if (!readMode(p, error))
        return false;
    if (!parseConformanceOptions(parser, &options->conformance, error))
        return false;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(error, QStringLiteral("no target given: name a serial device or HOST:PORT"));
    const QString target = positional.first();
    if (!parseLineTarget(target, &options->target, error))
        return false;
    if (parser.isSet(p.port)) {
        int port = 0;
        if (!parseInt(parser.value(p.port), 1, 65535, &port))
            return fail(
                error, QStringLiteral("bad TCP port \"%1\": 1 to 65535").arg(parser.value(p.port)));
        if (!options->target.isTcp())
            return fail(error,
                        QStringLiteral("-p sets a TCP port; %1 is a serial device").arg(target));
        // A port of 0 means that the target named none. "HOST:502 -p 502" passes because the two
        // agree, while "HOST:502 -p 503" is refused.
        if (options->target.port != 0 && options->target.port != port)
            return fail(
                error,
                QStringLiteral("two TCP ports: %1 and -p %2; give one").arg(target).arg(port));
        options->target.port = port;
    }
    // Done after -p, so the default fills in only when neither the target nor -p gave a port.
    if (options->target.isTcp() && options->target.port == 0)
        options->target.port = DEFAULT_TCP_PORT;
    const QStringList values = positional.mid(1);
    const bool write = !values.isEmpty();
    if (write) {
        // "-1" or "-0" among the values would silently be --once or
        // --zero-based, and the write one value short.
        for (int i = optionPart.indexOf(target, 1) + 1; i > 0 && i < optionPart.size(); ++i) {
            // The walk starts after the target, which is searched from index 1 to skip the
            // program's name. When the target itself comes after "--", indexOf() gives -1, i
            // starts at 0 and the loop does not run: the values then all stand after "--" as well.
            if (looksNegative(optionPart.at(i)))
                return fail(error,
                            QStringLiteral("\"%1\" after the target is taken for an option: %2")
                                .arg(optionPart.at(i), negativeValueHint(optionPart.at(i))));
        }
    }

    // The type, the word order and the output files are read before the branch to
    // parseMonitorOptions(), since they are kept for the monitor too. They also have to precede
    // parseWriteValues(), which depends on type and word order.
    if (!parseType(parser.value(p.type), options))
        return fail(error,
                    QStringLiteral("bad data type \"%1\": 0, 1, 3 or 4, registers also as "
                                   "4:hex, 4:int16, 4:int (4:int32) or 4:float")
                        .arg(parser.value(p.type)));
    options->lowWordFirst = parser.isSet(p.lowWordFirst);
    if (options->lowWordFirst && parser.isSet(p.highWordFirst))
        return fail(error, QStringLiteral("-w and -B are the two word orders: give one"));
    // -B names the default order and so changes nothing, but like -w it is refused with a format
    // of one register per value, where an order of words has no meaning.
    if ((options->lowWordFirst || parser.isSet(p.highWordFirst))
        && options->registersPerValue() != 2)
        return fail(error,
                    QStringLiteral("%1 orders the words of 32-bit values: use it with 4:int or "
                                   "4:float")
                        .arg(latin1(options->lowWordFirst ? "-w" : "-B")));

    if (parser.isSet(p.capture)) {
        options->capturePath = parser.value(p.capture);
        if (options->capturePath.isEmpty())
            return fail(error, QStringLiteral("--capture needs a file name"));
    }
    if (parser.isSet(p.csv)) {
        options->csvPath = parser.value(p.csv);
        if (options->csvPath.isEmpty())
            return fail(error, QStringLiteral("--csv needs a file name"));
    }
    if (parser.isSet(p.listen) && !parser.isSet(p.monitor))
        return fail(error, QStringLiteral("--listen makes a relay for --monitor: give both"));
    if (parser.isSet(p.monitor))
        return parseMonitorOptions(p, target, write, options, error);

    if (!parseInt(parser.value(p.station), 0, 247, &options->station))
        return fail(error,
                    QStringLiteral("bad station \"%1\": 1 to 247, or 0 to broadcast a write")
                        .arg(parser.value(p.station)));
    if (options->station == 0 && !write)
        return fail(error,
                    QStringLiteral("station 0 is the broadcast address: it takes writes only, "
                                   "and nobody answers a read sent to it"));

    // Checked before the values and --fc, so the user hears that the type cannot be written rather
    // than that some value or function does not fit.
    if (write && isReadOnly(options->type))
        return fail(
            error,
            QStringLiteral("%1 are read-only: write coils (-t 0) or holding registers (-t 4)")
                .arg(dataTypeName(options->type)));
    if (write && !parseWriteValues(values, options, error))
        return false;

    if (parser.isSet(p.function)) {
        if (!parseInt(parser.value(p.function), 1, 127, &options->function)
            || !functionFits(options->type, write, options->function))
            return fail(error,
                        QStringLiteral("function %1 does not %2 %3")
                            .arg(parser.value(p.function), latin1(write ? "write" : "read"),
                                 dataTypeName(options->type)));
    } else if (!write) {
        options->function = rowOf(options->type).read;
    } else {
        // This counts words, not values: a single 4:float gives two words and so goes to function
        // 16, while a single 4:int16 gives one and goes to function 6.
        const int given =
            options->type == DataType::Coils ? options->bits.size() : options->words.size();
        options->function =
            given == 1 ? rowOf(options->type).writeOne : rowOf(options->type).writeMany;
    }

    // The count: of values read, or of values given.
    const int perValue =
        options->readsBits() || options->type == DataType::Coils ? 1 : options->registersPerValue();
    if (parser.isSet(p.count)) {
        // The wide limit only keeps count * perValue well inside an int; what one request can
        // carry is checked further down.
        if (!parseInt(parser.value(p.count), 1, 1000000, &options->count))
            return fail(error,
                        QStringLiteral("bad count \"%1\": 1 or more").arg(parser.value(p.count)));
    }
    if (write) {
        // For a write, -c is only a cross-check of the values given. Dividing by perValue turns
        // words back into values: three 4:int values are 6 words, and 6 / 2 = 3.
        const int given = options->type == DataType::Coils ? options->bits.size()
                                                           : options->words.size() / perValue;
        if (parser.isSet(p.count) && options->count != given)
            return fail(error,
                        QStringLiteral("-c %1 but %2 %3 given: a write writes the values after "
                                       "the target")
                            .arg(options->count)
                            .arg(given)
                            .arg(latin1(given == 1 ? "value" : "values")));
        options->count = given;
    }
    // The count is in values and the quantity in coils, inputs or registers: 5 values of 4:float
    // make a quantity of 10. The limits below compare the quantity.
    options->quantity = options->count * perValue;
    const bool bits = options->type == DataType::Coils || options->type == DataType::DiscreteInputs;
    const QString unit = bits
        ? (options->type == DataType::Coils ? QStringLiteral("coils") : QStringLiteral("inputs"))
        : QStringLiteral("registers");
    // How many 32-bit values `most` registers carry, for a limit's message.
    const auto pairsNote = [perValue](int most) {
        // Rounds down to whole pairs: a limit of 125 registers carries 125 / 2 = 62 values, and
        // the odd register is left over.
        return perValue == 2 ? QStringLiteral(" (%1 values of two registers)").arg(most / 2)
                             : QString();
    };
    if (!write) {
        const int most = bits ? STD_MAX_READ_COILS : STD_MAX_READ_REGISTERS;
        // With 4:float, 63 values are 126 registers and fail against the limit of 125, which is
        // why the message adds the limit in values.
        if (options->quantity > most)
            return fail(error,
                        QStringLiteral("count %1 is too large: one read carries at most %2 %3%4")
                            .arg(options->count)
                            .arg(most)
                            .arg(unit, pairsNote(most)));
    } else if (options->function == FC_WRITE_SINGLE_COIL
               || options->function == FC_WRITE_SINGLE_REGISTER) {
        // --fc 6 with a 32-bit value lands here even for one value, as its quantity is 2. It is
        // tested before the general case, whose message would complain of just one value given.
        if (options->quantity != 1 && perValue == 2)
            return fail(
                error,
                QStringLiteral("function %1 writes one register, and a 32-bit value takes two: "
                               "use function 16")
                    .arg(options->function));
        if (options->quantity != 1)
            return fail(
                error,
                QStringLiteral("function %1 writes one %2, %3 values given")
                    .arg(options->function)
                    .arg(latin1(options->function == FC_WRITE_SINGLE_COIL ? "coil" : "register"))
                    .arg(options->count));
    } else {
        const int most = bits ? STD_MAX_WRITE_COILS : STD_MAX_WRITE_REGISTERS;
        if (options->quantity > most)
            return fail(error,
                        QStringLiteral("%1 values are too many: one write carries at most %2 %3%4")
                            .arg(options->count)
                            .arg(most)
                            .arg(unit, pairsNote(most)));
    }

    // The reference and the protocol address.
    options->zeroBased = parser.isSet(p.zeroBased);
    // lowest is both the first valid reference and the offset to the protocol address: -r 101 is
    // address 100, and with -0 it is -r 100 that gives the same address. The upper end moves
    // along, 65536 or 65535.
    const int lowest = options->zeroBased ? 0 : 1;
    options->reference = lowest;
    if (parser.isSet(p.reference)
        && !parseInt(parser.value(p.reference), lowest, 65535 + lowest, &options->reference))
        return fail(error,
                    QStringLiteral("bad reference \"%1\": %2 to %3 (references are %4-based%5)")
                        .arg(parser.value(p.reference))
                        .arg(lowest)
                        .arg(65535 + lowest)
                        .arg(lowest)
                        .arg(options->zeroBased ? QString() : QStringLiteral("; -0 for 0-based")));
    options->address = options->reference - lowest;
    // The last protocol address is 65535. With one register a value, -r 65530 -c 8 starts at
    // address 65529, and 65529 + 8 = 65537 is refused, while -c 7 just fits.
    if (options->address + options->quantity > 65536)
        return fail(error,
                    QStringLiteral("references %1 to %2 run past the last reference %3")
                        .arg(options->reference)
                        .arg(options->reference + options->quantity - 1)
                        .arg(65535 + lowest));

    // The serial line.
    p.line.rs485Implied = parser.isSet(p.rs485AfterSend) || parser.isSet(p.rs485OnSend);
    // rs485Implied has to be set before line.read() runs. The || keeps the order: the line's
    // options first, then the RTS mode that -R or -F asks for, in the same target.
    if (!p.line.read(parser, target, &options->target, error)
        || !readRs485Switches(p, &options->target, error))
        return false;

    // Timing.
    if (!parseTimeout(parser, p.timeout, options, error))
        return false;
    if (parser.isSet(p.interval)
        && !parseInt(parser.value(p.interval), 0, 86400000, &options->intervalMs))
        return fail(error,
                    QStringLiteral("bad interval \"%1\": milliseconds, 0 or more")
                        .arg(parser.value(p.interval)));
    // 0 stands for no set number: reads go on until Ctrl-C, while a write is sent once unless -n
    // asks for more.
    options->polls = write ? 1 : 0;
    if (parser.isSet(p.polls) && !parseInt(parser.value(p.polls), 1, 2000000000, &options->polls))
        return fail(error,
                    QStringLiteral("bad poll count \"%1\": 1 or more").arg(parser.value(p.polls)));
    if (parser.isSet(p.once)) {
        // "-1 -n 1" agrees with itself and passes; "-1 -n 5" contradicts itself and is refused.
        if (parser.isSet(p.polls) && options->polls != 1)
            return fail(
                error,
                QStringLiteral("-1 polls once, -n %1 asks for %1 polls").arg(options->polls));
        options->polls = 1;
    }
    if (parser.isSet(p.retries) && !parseInt(parser.value(p.retries), 0, 10, &options->retries))
        return fail(error,
                    QStringLiteral("bad retry count \"%1\": 0 to 10").arg(parser.value(p.retries)));
    options->trace = parser.isSet(p.trace);
    if (parser.isSet(p.format)) {
        // Compared in lower case, so "JSON" works too; without --format, options->output keeps the
        // value it had.
        const QString format = parser.value(p.format).toLower();
        if (format == QLatin1String("text"))
            options->output = OutputFormat::Text;
        else if (format == QLatin1String("csv"))
            options->output = OutputFormat::Csv;
        else if (format == QLatin1String("json"))
            options->output = OutputFormat::Json;
        else
            return fail(
                error,
                QStringLiteral("bad format \"%1\": text, csv or json").arg(parser.value(p.format)));
    }
    return true;
}
