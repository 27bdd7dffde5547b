/*
 * Turns the command line and an optional INI file into one Options value, or into a message naming
 * the setting that was refused. CommandLine::parse has QCommandLineParser split the arguments,
 * reads the config file into a map, joins both in a Given and hands that to interpret. There each
 * value is checked first, and then the rules between options. Given hides which source a value
 * came from, the command line going before the file. The name lists built in the constructor
 * decide which keys a config file may hold and which options may not be repeated. The free
 * functions at the end parse property texts, line settings and addresses, and fill unset line
 * settings from the driver's defaults.
 */
#include "options.h"

#include "common/settings_file.h"
#include "common/text.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Accepts the word or its first letter in either case: "Even", "e" and the middle of "7E1" all
// give 'E'. The result 0 means the text is no parity. It is also the value withDefaults takes for
// an unset parity, so a caller has to test for 0 and not pass it on as a setting.
char parityLetter(const QString &word)
{
    const QString w = word.toLower();
    if (w == QLatin1String("none") || w == QLatin1String("n"))
        return 'N';
    if (w == QLatin1String("even") || w == QLatin1String("e"))
        return 'E';
    if (w == QLatin1String("odd") || w == QLatin1String("o"))
        return 'O';
    if (w == QLatin1String("mark") || w == QLatin1String("m"))
        return 'M';
    if (w == QLatin1String("space") || w == QLatin1String("s"))
        return 'S';
    return 0;
}

// Indexed by a value's position in parsePropertyText, so it needs an entry for each of the
// PROPERTY_VALUES positions. Raising that count without adding a word here would read past the
// end.
const char *const ORDINALS[] = {"first", "second", "third", "fourth", "fifth"};

// The options that set up the serial line: they mean nothing without --serial.
const char *const SERIAL_LINE_OPTIONS[] = {
    "baud",  "line",      "data-bits",          "parity",           "stop-bits",
    "rs485", "rs485-rts", "rs485-delay-before", "rs485-delay-after"};
// Both the fewest values a property text may have and the number that are checked; values after
// the fifth are accepted unread.
constexpr int PROPERTY_VALUES = 5;
constexpr int PROPERTY_STATION = 2;  // the third value
constexpr int MIN_STATION = 1;
constexpr int MAX_STATION = 255;

// "8888" is 127.0.0.1:8888: a port alone is served on loopback.
QString withLoopbackHost(const QString &text)
{
    return text.contains(QLatin1Char(':')) || text.isEmpty()
        ? text
        : QStringLiteral("%1:%2").arg(latin1(DEFAULT_LISTEN_HOST), text);
}

// The options as given, by name: from the command line, else from the
// config file; each value, and how a message names where it came from.
class Given {
public:
    // The parser is held by reference and has to outlive this object; the config map is copied, so
    // forgetConfig changes nothing of the caller's.
    Given(const QCommandLineParser &parser, const QString &configPath,
          const QMap<QString, QStringList> &config)
        : parser_(parser), configPath_(configPath), config_(config)
    {
    }

    bool onCommandLine(const char *name) const { return parser_.isSet(latin1(name)); }
    bool has(const char *name) const
    {
        // True even when the value is empty: being given and having a usable value are checked
        // apart.
        return onCommandLine(name) || config_.contains(latin1(name));
    }
    QStringList values(const char *name) const
    {
        // One source replaces the other whole, with no merging: two --listen options hide all the
        // addresses of the file's listen key. A name found in neither gives an empty list.
        return onCommandLine(name) ? parser_.values(latin1(name)) : config_.value(latin1(name));
    }
    QString value(const char *name) const
    {
        const QStringList all = values(name);
        // A null string when the option is absent, so callers that must tell absent from empty ask
        // has() first. For the options that take one value, parse has already refused a repeat on
        // the command line.
        return all.isEmpty() ? QString() : all.last();
    }
    // "--station 0" or "station=0 in FILE": the value that is refused, where it was given.
    QString named(const char *name, const QString &value) const
    {
        if (onCommandLine(name))
            return QStringLiteral("--%1 %2").arg(latin1(name), value);
        // The path is part of the message, so that a bad value in the file is not looked for on
        // the command line.
        return QStringLiteral("%1=%2 in %3").arg(latin1(name), value, configPath_);
    }
    // The settings file's keys are left out for these options.
    void forgetConfig(const char *name) { config_.remove(latin1(name)); }

private:
    const QCommandLineParser &parser_;
    const QString configPath_;
    // Shrinks when forgetConfig drops a key; after that, has() and values() see only the command
    // line for that option.
    QMap<QString, QStringList> config_;
};

// Reads the keys of an INI file: one a line, each an option's name without
// "--". A line that is no key=value, a key given twice and a key that names
// no option are refused, as a typing error would be.
bool readConfig(const QString &path, const QStringList &knownNames,
                QMap<QString, QStringList> *config, QString *error)
{
    QList<SettingsEntry> entries;
    // The reader writes its own message to *error, so a failure is only passed on here.
    if (!readSettingsFile(path, &entries, error))
        return false;
    for (const SettingsEntry &entry : entries) {
        // The known names come from settingNames_, which leaves out "config": a config file
        // therefore cannot name another one.
        if (!knownNames.contains(entry.key)) {
            *error = QStringLiteral("%1 on line %2 of the config file %3: there is no such "
                                    "option (every key is a command-line option without its "
                                    "\"--\", before any [section])")
                         .arg(entry.key)
                         .arg(entry.line)
                         .arg(path);
            return false;
        }
        // listen takes several addresses separated by commas; the other keys
        // take the text as written.
        QStringList values(entry.value);
        // "8888, [::1]:8888" becomes two values with the blanks around them removed. A trailing
        // comma leaves an empty last value, which interpret then refuses as no address.
        if (entry.key == QLatin1String("listen")) {
            values.clear();
            for (const QString &part : entry.value.split(QLatin1Char(',')))
                values << part.trimmed();
        }
        (*config)[entry.key] = values;
    }
    return true;
}

// The RS-485 options: the mode, then its settings, which need it (all of
// them need the serial line, as its other settings do).
bool interpretRs485(const Given &given, Options *options, QString *error)
{
    // A reference into *options, so each setting is stored as soon as it is read, also when a
    // later one is refused.
    Rs485Settings &rs485 = options->rs485;
    // On the command line --rs485 takes no value and simply turns the mode on. In the file the key
    // carries a yes or no, which can leave the mode off.
    if (given.onCommandLine("rs485"))
        rs485.enabled = true;
    else if (given.has("rs485") && !parseYesNo(given.value("rs485"), &rs485.enabled)) {
        *error = QStringLiteral("%1: expected %2")
                     .arg(given.named("rs485", given.value("rs485")), latin1(YES_NO_EXPECTED));
        return false;
    }
    // Done before the values are parsed: with the mode off, a setting such as
    // rs485-delay-before=abc is reported as needing --rs485, not as a bad number.
    for (const char *name : {"rs485-rts", "rs485-delay-before", "rs485-delay-after"}) {
        if (given.has(name) && !rs485.enabled) {
            *error = QStringLiteral("%1 needs --rs485").arg(given.named(name, given.value(name)));
            return false;
        }
    }
    if (given.has("rs485-rts") && !parseRs485Rts(given.value("rs485-rts"), &rs485.rts)) {
        *error = QStringLiteral("%1: expected on-send or after-send")
                     .arg(given.named("rs485-rts", given.value("rs485-rts")));
        return false;
    }
    // Pairs each option's name with the member it fills, so both delays share one range check and
    // one message.
    const struct {
        const char *name;
        int *target;
    } delays[] = {{"rs485-delay-before", &rs485.delayBeforeMs},
                  {"rs485-delay-after", &rs485.delayAfterMs}};
    for (const auto &delay : delays) {
        if (given.has(delay.name)
            && !parseInt(given.value(delay.name), 0, MAX_RS485_DELAY_MS, delay.target)) {
            *error = QStringLiteral("%1: expected milliseconds, from 0 to %2")
                         .arg(given.named(delay.name, given.value(delay.name)))
                         .arg(MAX_RS485_DELAY_MS);
            return false;
        }
    }
    return true;
}

// Reads the options of `given` into *options, or names the first that is wrong.
bool interpret(Given &given, Options *options, QString *error)
{
    // Writes the message and returns false, so a check can end in "|| bad(...)" or "return
    // bad(...)". For --station 0 the message reads "--station 0: expected a station number from 1
    // to 255".
    auto bad = [&](const char *name, const QString &got, const char *expected) {
        *error = QStringLiteral("%1: expected %2").arg(given.named(name, got), latin1(expected));
        return false;
    };
    // Each option: its value, checked, or false with a message.
    auto number = [&](const char *name, int low, int high, int *target, const char *expected) {
        // An absent option counts as success and leaves *target alone, which is how the defaults
        // in Options survive.
        if (!given.has(name))
            return true;
        const QString v = given.value(name);
        return parseInt(v, low, high, target) || bad(name, v, expected);
    };
    auto text = [&](const char *name, QString *target, const char *expected) {
        if (!given.has(name))
            return true;
        const QString v = given.value(name);
        // In Options an empty string stands for "not given", as with serialDevice or statePath. An
        // option given with an empty value is therefore refused here, where it would otherwise
        // silently act as if it were absent.
        if (v.isEmpty())
            return bad(name, v, expected);
        *target = v;
        return true;
    };

    // The station comes from one place: the command line's --station or
    // --property override both keys of the config file.
    if (given.onCommandLine("station") || given.onCommandLine("property")) {
        // Both keys go, whichever option was given. With station=3 in the file and --property
        // 0#0#7#0#0 on the command line, a key left behind would make the check for two stations
        // below refuse the run.
        given.forgetConfig("station");
        given.forgetConfig("property");
    }
    if (given.onCommandLine("listen"))
        given.forgetConfig("listen");

    // The chain stops at the first option that is refused, in the order written here and not in
    // the order given. The options before it are already stored, so *options is complete only when
    // interpret returns true.
    if (!text("driver", &options->driverPath, "the path of the driver library")
        || !number("station", MIN_STATION, MAX_STATION, &options->station,
                   "a station number from 1 to 255")
        || !text("serial", &options->serialDevice, "a serial device, such as /dev/ttyUSB0")
        || !number("frame-gap", 1, 3600000, &options->frameGapMs, "milliseconds, from 1")
        || !number("max-frame", 17, 1000000, &options->maxFrameLength,
                   "a number of characters, from 17 (the shortest frame)")
        || !number("max-connections", 1, 10000, &options->maxConnections,
                   "a number of connections, from 1")
        || !number("idle-timeout", 0, 86400, &options->idleTimeoutS,
                   "seconds, from 0 (no timeout) to 86400")
        || !number("displace-after", 0, 86400, &options->displaceAfterS, "seconds, from 0 to 86400")
        || !number("silent-grace", 0, 86400000, &options->silentGraceMs,
                   "milliseconds, from 0 to 86400000")
        || !text("state", &options->statePath, "a file name")
        || !text("capture", &options->capturePath, "a file name, such as frames.pcapng")
        || !number("state-delay", 0, 60000, &options->stateDelayMs,
                   "milliseconds, from 0 to 60000"))
        return false;

    for (const QString &v : given.values("listen")) {
        ListenAddress address;
        if (!parseListenAddress(withLoopbackHost(v), &address))
            return bad("listen", v,
                       "[ADDRESS:]PORT, such as 127.0.0.1:8888, [::1]:8888 or 8888 (on 127.0.0.1)");
        // Port 0 twice is two free ports.
        if (address.port != 0 && options->listen.contains(address)) {
            *error = QStringLiteral("%1 given twice").arg(given.named("listen", v));
            return false;
        }
        options->listen.append(address);
    }

    // The line: --line first, then the settings one by one over it.
    if (given.has("line") && !parseLineSetting(given.value("line"), &options->line))
        return bad("line", given.value("line"),
                   "data bits, parity and stop bits, such as 8N1 or 7E1");
    if (!number("baud", 1, 4000000, &options->line.baudRate, "a baud rate, such as 9600")
        || !number("data-bits", 5, 8, &options->line.dataBits, "5, 6, 7 or 8")
        || !number("stop-bits", 1, 2, &options->line.stopBits, "1 or 2"))
        return false;
    if (given.has("parity")) {
        options->line.parity = parityLetter(given.value("parity"));
        // An unknown word has to be refused here: a parity of 0 left in the settings would read as
        // unset to withDefaults and be replaced by the default without a word.
        if (options->line.parity == 0)
            return bad("parity", given.value("parity"), "none, even, odd, mark or space");
    }
    // Has to run before the check for a missing --serial below, which looks at rs485.enabled to
    // let rs485=false pass.
    if (!interpretRs485(given, options, error))
        return false;

    // A flag on the command line is on; in the config file it says yes or no.
    auto flag = [&](const char *name, bool *target) {
        if (given.onCommandLine(name)) {
            *target = true;
            return true;
        }
        // Three cases in one expression: an absent key succeeds and leaves the default, a readable
        // yes or no is stored, and any other text ends in bad(), which returns false.
        return !given.has(name) || parseYesNo(given.value(name), target)
            || bad(name, given.value(name), YES_NO_EXPECTED);
    };
    if (!flag("trace", &options->trace) || !flag("quiet", &options->quiet))
        return false;
    // Not a flag: it is on by default, so the command line says on or off too.
    if (given.has("timestamps") && !parseYesNo(given.value("timestamps"), &options->timestamps))
        return bad("timestamps", given.value("timestamps"), YES_NO_EXPECTED);

    // The web page: a port alone is served on loopback.
    if (given.has("http")) {
        const QString v = given.value("http");
        ListenAddress address;
        if (!parseListenAddress(withLoopbackHost(v), &address))
            return bad("http", v,
                       qPrintable(QStringLiteral("[ADDRESS:]PORT, such as 127.0.0.1:%1 or %1")
                                      .arg(EXAMPLE_HTTP_PORT)));
        // parseListenAddress accepts no empty host, so from here on a non-empty httpHost means
        // that a page was asked for; the port cannot tell, since 0 is a valid choice.
        options->httpHost = address.host;
        options->httpPort = address.port;
    }
    // Read after --http, because the two checks that follow need httpHost to be settled.
    if (!flag("http-writes", &options->httpWrites))
        return false;
    // Tests the value and not whether the option was given, so http-writes=false in a file passes
    // without an http key.
    if (options->httpWrites && options->httpHost.isEmpty()) {
        *error = QStringLiteral("--http-writes needs --http");
        return false;
    }
    // The page asks no password: writes are taken only where no other
    // machine reaches the page.
    if (options->httpWrites && !isLoopbackHost(options->httpHost)) {
        *error =
            QStringLiteral("--http-writes needs a loopback --http address, not %1: the page asks "
                           "no password, and whoever reaches it could write LB and LW. Serve it on "
                           "127.0.0.1 and reach it from another machine through an SSH tunnel: "
                           "ssh -L %2:127.0.0.1:%2 HOST")
                .arg(options->httpHost)
                .arg(options->httpPort > 0 ? options->httpPort : EXAMPLE_HTTP_PORT);
        return false;
    }

    // Without a device these settings would have no effect, so they are refused and not ignored:
    // --baud 9600 alone gives "--baud needs --serial". The first one found in the table's order is
    // the one named.
    if (options->serialDevice.isEmpty()) {
        for (const char *name : SERIAL_LINE_OPTIONS) {
            if (!given.has(name))
                continue;
            // rs485=false in a settings file asks nothing of a serial line.
            if (qstrcmp(name, "rs485") == 0 && !options->rs485.enabled)
                continue;
            *error = given.onCommandLine(name)
                ? QStringLiteral("--%1 needs --serial").arg(latin1(name))
                : QStringLiteral("%1 in %2 needs serial (the device to serve)")
                      .arg(latin1(name), given.value("config"));
            return false;
        }
    }

    if (given.has("property")) {
        // If either option was on the command line, both keys of the file were dropped above. So
        // when both are present here they come from the same source, and asking about station
        // alone is enough to choose the message.
        if (given.has("station")) {
            *error = given.onCommandLine("station")
                ? QStringLiteral("--station and --property both set the station; give one of them")
                : QStringLiteral("station and property in %1 both set the station; give "
                                 "one of them")
                      .arg(given.value("config"));
            return false;
        }
        const QString v = given.value("property");
        QString fault;
        // Also writes the third value to options->station, which keeps the number and the text in
        // step: 0#0#7#0#0 sets station 7.
        if (!parsePropertyText(v, &options->station, &fault)) {
            *error = QStringLiteral("%1: %2").arg(given.named("property", v), fault);
            return false;
        }
        // The text is kept as given, including values after the fifth, and is not rebuilt from the
        // station.
        options->property = v.toLatin1();
    } else {
        // With neither option given, the station is still DEFAULT_STATION and the text becomes
        // "0#0#1#0#0".
        options->property = stationProperty(options->station);
    }
    return true;
}

// Starts with a space because it is joined straight onto a help sentence, as in "TCP clients
// served at once (default 8)".
QString defaultText(int value) { return QStringLiteral(" (default %1)").arg(value); }

}  // namespace

// Registers every option before parse can run. A new option needs an add() call here and a
// matching read in interpret, or it would be accepted and have no effect.
CommandLine::CommandLine()
{
    parser_.setApplicationDescription(QStringLiteral(
        "Runs the Modbus ASCII slave driver as a panel does: it loads the driver library,\n"
        "owns the LB and LW areas, and serves a Modbus master over TCP or a serial line."));
    // Makes "-trace" mean the same as "--trace"; by default Qt would read it as the single-letter
    // options t, r, a, c and e.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addHelpOption();
    parser_.addVersionOption();
    // A null valueName makes a flag that takes no value. Besides registering the option, this
    // fills the two name lists that parse relies on, so an option added directly to parser_ would
    // be unknown in a config file and could be repeated unnoticed.
    auto add = [this](const char *name, const char *valueName, const QString &description) {
        if (qstrcmp(name, "config") != 0)
            settingNames_ << latin1(name);
        // listen is the one option with a value that may be given more than once.
        if (valueName != nullptr && qstrcmp(name, "listen") != 0)
            singleValueNames_ << latin1(name);
        QCommandLineOption option(latin1(name), description);
        if (valueName != nullptr)
            option.setValueName(latin1(valueName));
        parser_.addOption(option);
    };
    // The add() calls also set the order in which --help lists the options.
    add("config", "FILE",
        QStringLiteral(
            "Read the options from FILE, an INI file of key=value lines: every option "
            "without its \"--\" is a key (trace=true, listen=127.0.0.1:8888, ...); a yes/no "
            "key takes true, yes, on or 1, or false, no, off or 0. An option on the command "
            "line overrides its key."));
    add("driver", "PATH",
        QStringLiteral(
            "The driver library (default: libmodbus_ascii_slave.so.1 beside this program, "
            "then in the installed library folder)."));
    add("station", "N",
        QStringLiteral("Answer as station N, 1 to 255") + defaultText(DEFAULT_STATION)
            + QStringLiteral("."));
    add("property", "TEXT",
        QStringLiteral(
            "Hand TEXT to the driver as its property text instead of --station: five or more "
            "whole numbers separated by \"#\", the third the station, e.g. 0#0#7#0#0."));
    add("listen", "[ADDR:]PORT",
        QStringLiteral("Serve TCP on ADDR:PORT; may be given more than once; a port alone is on "
                       "127.0.0.1, port 0 picks a free port. Default: %1 and the driver's port "
                       "(8888) when no --serial is given.")
            .arg(latin1(DEFAULT_LISTEN_HOST)));
    add("max-connections", "N",
        QStringLiteral("TCP clients served at once") + defaultText(DEFAULT_MAX_CONNECTIONS)
            + QStringLiteral(
                "; a new one beyond that takes the place of one idle for --displace-after "
                "seconds, or is closed."));
    add("idle-timeout", "S",
        QStringLiteral("Close a TCP client that sent no complete frame for S seconds")
            + defaultText(DEFAULT_IDLE_TIMEOUT_S) + QStringLiteral("; 0: never."));
    add("displace-after", "S",
        QStringLiteral(
            "With every --max-connections slot taken, a new TCP client takes the place of "
            "the one idle the longest only if that one sent no complete frame for S seconds")
            + defaultText(DEFAULT_DISPLACE_AFTER_S)
            + QStringLiteral("; else the new client is closed at once. 0: always."));
    add("silent-grace", "MS",
        QStringLiteral("A TCP client that sent no complete frame in its first MS milliseconds "
                       "is no master yet: with every slot taken, a new client takes its place "
                       "at once, before any master's")
            + defaultText(DEFAULT_SILENT_GRACE_MS) + QStringLiteral("."));
    add("serial", "DEVICE",
        QStringLiteral(
            "Serve a serial line, e.g. /dev/ttyUSB0 (TCP then only with --listen). A device "
            "that goes away while served is opened again when it is back: tried after 0.5 s, "
            "then at doubling intervals up to every 5 s."));
    add("baud", "N", QStringLiteral("Baud rate (default from the driver: 9600)."));
    add("line", "8N1",
        QStringLiteral(
            "Data bits, parity (N E O M S) and stop bits (default from the driver: 8N1); "
            "7E1 is the usual Modbus ASCII setting."));
    add("data-bits", "N", QStringLiteral("Data bits, 5 to 8, over --line."));
    add("parity", "none|even|odd|mark|space", QStringLiteral("Parity, over --line."));
    add("stop-bits", "1|2", QStringLiteral("Stop bits, over --line."));
    add("rs485", nullptr,
        QStringLiteral(
            "Put the serial device into the kernel's RS-485 mode: its driver switches the "
            "transceiver with RTS around every reply. A device without RS-485 mode is "
            "refused."));
    add("rs485-rts", "on-send|after-send",
        QStringLiteral(
            "RS-485: RTS on while sending and off after (on-send, the default), or the other "
            "way round (after-send)."));
    add("rs485-delay-before", "MS",
        QStringLiteral(
            "RS-485: set RTS MS milliseconds before a reply's first character, 0 to 1000 "
            "(default 0)."));
    add("rs485-delay-after", "MS",
        QStringLiteral("RS-485: keep RTS MS milliseconds after a reply's last character, 0 to 1000 "
                       "(default 0)."));
    add("frame-gap", "MS",
        QStringLiteral("Drop a partial frame after a gap of more than MS milliseconds between "
                       "characters")
            + defaultText(DEFAULT_FRAME_GAP_MS) + QStringLiteral("."));
    add("max-frame", "N",
        QStringLiteral("Drop a partial frame longer than N characters")
            + defaultText(DEFAULT_MAX_FRAME_LENGTH) + QStringLiteral("."));
    add("state", "FILE",
        QStringLiteral(
            "Load LB and LW from FILE at start when it exists (a damaged file is refused) "
            "and keep it up to date: a change is saved within --state-delay, and at SIGHUP "
            "and the stop."));
    add("state-delay", "MS",
        QStringLiteral("Longest time a change waits to be saved")
            + defaultText(DEFAULT_STATE_DELAY_MS) + QStringLiteral("."));
    add("trace", nullptr,
        QStringLiteral("Print every frame, its result and info text, and every reply."));
    add("capture", "FILE",
        QStringLiteral("Write every frame received and every reply sent, with its time and "
                       "link, to FILE as a pcapng capture that Wireshark opens with the "
                       "modbus_ascii.lua dissector (the file is emptied first)."));
    add("quiet", nullptr, QStringLiteral("Do not print value changes."));
    add("http", "[ADDR:]PORT",
        QStringLiteral(
            "Serve a live web page of LB, LW, the masters, the counters and the trace on "
            "ADDR:PORT; a port alone is on 127.0.0.1, port 0 picks a free port. Any other "
            "address than loopback is open to other machines and is warned about."));
    // arg() replaces each %1 in the text, so the one port fills both places of the ssh example.
    add("http-writes", nullptr,
        QStringLiteral(
            "Let the web page write LB and LW (off by default); only with a loopback --http "
            "address (from elsewhere: ssh -L %1:127.0.0.1:%1 HOST).")
            .arg(EXAMPLE_HTTP_PORT));
    add("timestamps", "on|off",
        QStringLiteral("Start every output line with the date and time (default on); off for a "
                       "journal that adds its own. Also true/false, yes/no, 1/0."));
}

CommandLine::Outcome CommandLine::parse(const QStringList &arguments, Options *options,
                                        QString *error)
{
    // QCommandLineParser's parse() reports an error and returns, where its process() would print
    // it and end the program; this way the caller decides what happens.
    if (!parser_.parse(arguments)) {
        *error = parser_.errorText();
        return Refused;
    }
    // Help and version are answered before the checks below, so --help still works beside a
    // repeated option or a broken config file. An unknown option has already been refused above.
    if (parser_.isSet(QStringLiteral("help")))
        return ShowHelp;
    if (parser_.isSet(QStringLiteral("help-all")))
        return ShowHelpAll;
    if (parser_.isSet(QStringLiteral("version")))
        return ShowVersion;
    if (!parser_.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1 (every option starts with --)")
                     .arg(parser_.positionalArguments().first());
        return Refused;
    }
    // An option that takes one value keeps none of two silently.
    for (const QString &name : singleValueNames_) {
        // Looks at the command line only: --station 3 --station 4 is refused with "--station given
        // twice (3, 4); give it once".
        const QStringList values = parser_.values(name);
        if (values.size() > 1) {
            *error = QStringLiteral("--%1 given twice (%2); give it once")
                         .arg(name, values.join(QLatin1String(", ")));
            return Refused;
        }
    }
    QMap<QString, QStringList> config;
    const QString configPath = parser_.value(QStringLiteral("config"));
    // Without --config the map stays empty and each option falls back to the command line or its
    // default. A file that cannot be read refuses the run.
    if (parser_.isSet(QStringLiteral("config"))
        && !readConfig(configPath, settingNames_, &config, error))
        return Refused;
    if (parser_.isSet(QStringLiteral("config")))
        options->configPath = configPath;
    // Refers to parser_, which belongs to this object and so outlives the local Given.
    Given given(parser_, configPath, config);
    // On Refused, *options may be partly filled and is not meant to be used.
    return interpret(given, options, error) ? Run : Refused;
}

namespace {

// What --help and --help-all tell after the options.
const char HELP_EPILOGUE[] =
    "\n"
    "Signals: SIGINT and SIGTERM stop the program; SIGUSR1 prints the counters;\n"
    "SIGHUP saves the state file now.\n"
    "Exit status: 0 after a clean stop, 1 when the driver, a port, the serial device\n"
    "(at start) or the state file fails, 2 for bad arguments.\n";

// std::atexit takes a plain function without arguments, hence this wrapper. The text has static
// storage, so it still exists when the handler runs at exit.
void printHelpEpilogue() { std::fputs(HELP_EPILOGUE, stdout); }

}  // namespace

void CommandLine::showHelpAll(const QStringList &arguments)
{
    // Qt prints the help with its own options and exits: the epilogue
    // follows it on the way out, into the same buffered stream.
    std::atexit(printHelpEpilogue);
    parser_.process(arguments);
    // process() returns when the arguments ask for no help or version; the exit keeps the
    // [[noreturn]] promise in that case too.
    std::exit(EXIT_SUCCESS);
}

// Adds the same closing text that showHelpAll prints at exit, so both forms of help end alike.
QString CommandLine::helpText() const { return parser_.helpText() + latin1(HELP_EPILOGUE); }

bool argumentsKeepTheirBytes(const QList<QByteArray> &arguments, QString *error)
{
    // Starts at 1 to skip the program's name, so i is also the argument's position as the message
    // counts it.
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        // Decodes the bytes to text and encodes them again. Under UTF-8 a lone byte FF decodes to
        // U+FFFD, which encodes as EF BF BD: the bytes differ, and a file opened by that text
        // would not be the one named.
        if (QFile::encodeName(QFile::decodeName(argument)) == argument)
            continue;
        *error = QStringLiteral("argument %1, %2, is not UTF-8 text: a file named in it would "
                                "be another file; give names in UTF-8")
                     .arg(i)
                     .arg(quotedBytes(argument));
        return false;
    }
    return true;
}

// Checks the count first and then the values from left to right, so *error names the first one
// that is wrong. The message leaves out the option's name, which interpret puts in front.
bool parsePropertyText(const QString &text, int *station, QString *error)
{
    const QStringList values = text.split(QLatin1Char('#'));
    // split() keeps empty parts, so an empty text counts as one value, and "0##7#0#0" has five,
    // the second of them empty.
    if (values.size() < PROPERTY_VALUES) {
        *error = QStringLiteral("%1 value%2; expected at least five values separated by "
                                "\"#\", the third the station, such as 0#0#1#0#0")
                     .arg(values.size())
                     .arg(values.size() == 1 ? QString() : QStringLiteral("s"));
        return false;
    }
    for (int i = 0; i < PROPERTY_VALUES; ++i) {
        int value = 0;
        // The station is stored as soon as the third value is good. A bad fourth or fifth value
        // still returns false with *station already changed, so a caller has to disregard it on
        // false.
        if (i == PROPERTY_STATION) {
            if (!parseInt(values.at(i), MIN_STATION, MAX_STATION, &value)) {
                *error = QStringLiteral("the third value, the station, is \"%1\": expected "
                                        "a station number from 1 to 255")
                             .arg(values.at(i));
                return false;
            }
            *station = value;
        } else if (!parseInt(values.at(i), INT_MIN, INT_MAX, &value)) {
            *error = QStringLiteral("the %1 value is \"%2\": expected a whole number")
                         .arg(latin1(ORDINALS[i]), values.at(i));
            return false;
        }
    }
    return true;
}

bool parseLineSetting(const QString &text, LineSettings *line)
{
    // Exactly one character for each setting, so parity words such as "8none1" are not taken here,
    // only the letter.
    if (text.size() != 3)
        return false;
    const QChar bits = text.at(0);
    const char parity = parityLetter(text.mid(1, 1));
    const QChar stop = text.at(2);
    // All three characters are checked before anything is written, so a refused text leaves *line
    // as it was.
    if (bits < QLatin1Char('5') || bits > QLatin1Char('8') || parity == 0
        || (stop != QLatin1Char('1') && stop != QLatin1Char('2')))
        return false;
    // The baud rate is no part of this text and keeps its value.
    line->dataBits = bits.digitValue();
    line->parity = parity;
    line->stopBits = stop.digitValue();
    return true;
}

bool parseListenAddress(const QString &text, ListenAddress *address)
{
    QString host;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:8888" the closing bracket is at 4: the host is the three characters from 1,
        // "::1", and the port text starts at 6. A bracketed address without a port has no "]:" and
        // is refused.
        const int close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        // Outside brackets there must be exactly one colon. In "::1:8888" the end of the address
        // and the start of the port could not be told apart, so an IPv6 address needs its
        // brackets.
        if (colon < 0 || text.indexOf(QLatin1Char(':')) != colon)
            return false;
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    int port = 0;
    // Only the form is checked: the host must not be empty but is not looked up, so a mistyped
    // name passes here. Port 0 is allowed and stands for a free port. *address is written only
    // after both parts have passed.
    if (host.isEmpty() || !parseInt(portText, 0, 65535, &port))
        return false;
    address->host = host;
    address->port = port;
    return true;
}

// Station 7 gives "0#0#7#0#0", five values with the station third, as parsePropertyText expects
// them.
QByteArray stationProperty(int station) { return "0#0#" + QByteArray::number(station) + "#0#0"; }

DriverDefaults parseDriverParameter(const QString &text)
{
    // Starts from the defaults and replaces them field by field, so a short or partly unreadable
    // text still gives a complete result and no error.
    DriverDefaults defaults;
    const QStringList fields = text.split(QLatin1Char(','));
    // Each number is read into this variable first and copied only on success, so a refused field
    // cannot disturb its default.
    int value = 0;
    if (fields.size() > 1 && parseInt(fields.at(1), 1, 4000000, &value))
        defaults.line.baudRate = value;
    if (fields.size() > 2 && parseInt(fields.at(2), 5, 8, &value))
        defaults.line.dataBits = value;
    // Tested before it is stored, because the 0 for an unknown word would replace the default
    // parity. "NONE" gives 'N'.
    if (fields.size() > 3 && parityLetter(fields.at(3)) != 0)
        defaults.line.parity = parityLetter(fields.at(3));
    if (fields.size() > 4 && parseInt(fields.at(4), 1, 2, &value))
        defaults.line.stopBits = value;
    // The port is the ninth field, at index 8, so the text needs at least nine fields; the ones
    // between the stop bits and the port are skipped.
    if (fields.size() > 8 && parseInt(fields.at(8), 0, 65535, &value))
        defaults.port = value;
    return defaults;
}

// Takes 0 as the mark of an unset member, which works because interpret accepts no 0 for any of
// them: baud starts at 1, data bits at 5 and stop bits at 1. A line with only 7 and 'E' set, over
// 9600 8N1, comes out as 9600 7E1.
LineSettings withDefaults(const LineSettings &line, const LineSettings &defaults)
{
    LineSettings out = line;
    if (out.baudRate == 0)
        out.baudRate = defaults.baudRate;
    if (out.dataBits == 0)
        out.dataBits = defaults.dataBits;
    if (out.parity == 0)
        out.parity = defaults.parity;
    if (out.stopBits == 0)
        out.stopBits = defaults.stopBits;
    return out;
}

bool isLoopbackHost(const QString &host)
{
    // The one name accepted, and only in lower case. Other names are not looked up and count as
    // not loopback, even if they would resolve to this machine.
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}
