#include "options.h"

#include <QRegExp>

namespace {

QString latin1(const char *text) { return QString::fromLatin1(text); }

bool parseInt(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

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

// "ADDR:PORT", "[IPv6]:PORT".
bool parseListen(const QString &text, QString *address, int *port)
{
    QString host;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0 || text.indexOf(QLatin1Char(':')) != colon)
            return false;
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    if (host.isEmpty() || !parseInt(portText, 0, 65535, port))
        return false;
    *address = host;
    return true;
}

}  // namespace

bool parseLineSetting(const QString &text, LineSettings *line)
{
    QRegExp pattern(latin1("([5-8])([NEOMS])([12])"), Qt::CaseInsensitive);
    if (!pattern.exactMatch(text))
        return false;
    line->dataBits = pattern.cap(1).toInt();
    line->parity = pattern.cap(2).toUpper().at(0).toLatin1();
    line->stopBits = pattern.cap(3).toInt();
    return true;
}

bool parseOptions(const QStringList &arguments, Options *options, QString *error)
{
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool inlineValue = false;
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            const int eq = name.indexOf(QLatin1Char('='));
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        // Fetches the option's value, from "--name=value" or the next argument.
        auto takeValue = [&](QString *out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= arguments.size()) {
                *error = latin1("%1 needs a value").arg(name);
                return false;
            }
            *out = arguments.at(++i);
            return true;
        };
        auto bad = [&](const QString &got, const char *expected) {
            *error = latin1("%1 %2: expected %3").arg(name, got, latin1(expected));
            return false;
        };
        auto flag = [&](bool *target) {
            if (inlineValue) {
                *error = latin1("%1 takes no value").arg(name);
                return false;
            }
            *target = true;
            return true;
        };

        QString v;
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (!flag(&options->help))
                return false;
        } else if (name == QLatin1String("--trace")) {
            if (!flag(&options->trace))
                return false;
        } else if (name == QLatin1String("--quiet")) {
            if (!flag(&options->quiet))
                return false;
        } else if (name == QLatin1String("--driver")) {
            if (!takeValue(&v))
                return false;
            if (v.isEmpty())
                return bad(v, "the path of the driver library");
            options->driverPath = v;
        } else if (name == QLatin1String("--station")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 1, 255, &options->station))
                return bad(v, "a station number from 1 to 255");
            options->stationGiven = true;
        } else if (name == QLatin1String("--property")) {
            if (!takeValue(&v))
                return false;
            options->property = v.toLatin1();
            options->propertyGiven = true;
        } else if (name == QLatin1String("--listen")) {
            if (!takeValue(&v))
                return false;
            if (!parseListen(v, &options->listenAddress, &options->listenPort))
                return bad(v, "ADDRESS:PORT, such as 127.0.0.1:8888 or [::1]:8888");
            options->listenGiven = true;
        } else if (name == QLatin1String("--serial")) {
            if (!takeValue(&v))
                return false;
            if (v.isEmpty())
                return bad(v, "a serial device, such as /dev/ttyUSB0");
            options->serialDevice = v;
        } else if (name == QLatin1String("--baud")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 1, 4000000, &options->line.baudRate))
                return bad(v, "a baud rate, such as 9600");
        } else if (name == QLatin1String("--data-bits")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 5, 8, &options->line.dataBits))
                return bad(v, "5, 6, 7 or 8");
        } else if (name == QLatin1String("--parity")) {
            if (!takeValue(&v))
                return false;
            options->line.parity = parityLetter(v);
            if (options->line.parity == 0)
                return bad(v, "none, even, odd, mark or space");
        } else if (name == QLatin1String("--stop-bits")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 1, 2, &options->line.stopBits))
                return bad(v, "1 or 2");
        } else if (name == QLatin1String("--line")) {
            if (!takeValue(&v))
                return false;
            if (!parseLineSetting(v, &options->line))
                return bad(v, "data bits, parity and stop bits, such as 8N1 or 7E1");
        } else if (name == QLatin1String("--frame-gap")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 1, 3600000, &options->frameGapMs))
                return bad(v, "milliseconds, from 1");
        } else if (name == QLatin1String("--max-frame")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 17, 1000000, &options->maxFrameLength))
                return bad(v, "a number of characters, from 17 (the shortest frame)");
        } else if (name == QLatin1String("--max-connections")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 1, 10000, &options->maxConnections))
                return bad(v, "a number of connections, from 1");
        } else if (name == QLatin1String("--http")) {
            if (!takeValue(&v))
                return false;
            // A port alone is served on loopback.
            if (!parseListen(v.contains(QLatin1Char(':')) ? v : QLatin1String("127.0.0.1:") + v,
                             &options->httpHost, &options->httpPort))
                return bad(v, "[ADDRESS:]PORT, such as 127.0.0.1:8080 or 8080");
        } else if (name == QLatin1String("--http-writes")) {
            if (!flag(&options->httpWrites))
                return false;
        } else if (name == QLatin1String("--state")) {
            if (!takeValue(&v))
                return false;
            if (v.isEmpty())
                return bad(v, "a file name");
            options->statePath = v;
        } else if (name == QLatin1String("--state-delay")) {
            if (!takeValue(&v))
                return false;
            if (!parseInt(v, 0, 60000, &options->stateDelayMs))
                return bad(v, "milliseconds, from 0 to 60000");
        } else {
            *error = latin1("unknown argument %1").arg(name);
            return false;
        }
    }
    if (options->propertyGiven && options->stationGiven) {
        *error = latin1("--station and --property both set the station; give one of them");
        return false;
    }
    if (options->httpWrites && options->httpHost.isEmpty()) {
        *error = latin1("--http-writes needs --http");
        return false;
    }
    if (!options->propertyGiven)
        options->property = stationProperty(options->station);
    return true;
}

QByteArray stationProperty(int station)
{
    return "0#0#" + QByteArray::number(station) + "#0#0";
}

DriverDefaults parseDriverParameter(const QString &text)
{
    DriverDefaults defaults;
    const QStringList fields = text.split(QLatin1Char(','));
    int value = 0;
    if (fields.size() > 1 && parseInt(fields.at(1), 1, 4000000, &value))
        defaults.line.baudRate = value;
    if (fields.size() > 2 && parseInt(fields.at(2), 5, 8, &value))
        defaults.line.dataBits = value;
    if (fields.size() > 3 && parityLetter(fields.at(3)) != 0)
        defaults.line.parity = parityLetter(fields.at(3));
    if (fields.size() > 4 && parseInt(fields.at(4), 1, 2, &value))
        defaults.line.stopBits = value;
    if (fields.size() > 8 && parseInt(fields.at(8), 0, 65535, &value))
        defaults.port = value;
    return defaults;
}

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

QString lineSettingText(const LineSettings &line)
{
    return latin1("%1 %2%3%4")
        .arg(line.baudRate)
        .arg(line.dataBits)
        .arg(QLatin1Char(line.parity))
        .arg(line.stopBits);
}

QString usageText()
{
    return latin1(
        "Usage: modbus-ascii-panel [OPTION]...\n"
        "Runs the Modbus ASCII slave driver as a panel does: it loads the driver library,\n"
        "owns the LB and LW areas, and serves a Modbus master over TCP or a serial line.\n"
        "\n"
        "Driver and station:\n"
        "  --driver PATH          driver library (default: libmodbus_ascii_slave.so.1\n"
        "                         beside this program, then in the installed library folder)\n"
        "  --station N            answer as station N, 1 to 255 (default 1)\n"
        "  --property TEXT        hand TEXT to the driver as its property text instead,\n"
        "                         e.g. 0#0#7#0#0 (the third value is the station)\n"
        "\n"
        "Transports (TCP on 127.0.0.1 and the driver's default port 8888 when none is given):\n"
        "  --listen ADDR:PORT     TCP server address; port 0 picks a free port\n"
        "  --max-connections N    TCP clients served at once (default 8); more are refused\n"
        "  --serial DEVICE        serve a serial line, e.g. /dev/ttyUSB0; a device that goes\n"
        "                         away while served is opened again when it is back: tried\n"
        "                         after 0.5 s, then at doubling intervals up to every 5 s\n"
        "  --baud N               baud rate (default from the driver: 9600)\n"
        "  --line 8N1             data bits, parity (N E O M S) and stop bits (default 8N1);\n"
        "                         7E1 is the usual Modbus ASCII setting\n"
        "  --data-bits N, --parity none|even|odd|mark|space, --stop-bits 1|2\n"
        "                         the same settings one by one\n"
        "\n"
        "Framing:\n"
        "  --frame-gap MS         drop a partial frame after a gap of more than MS\n"
        "                         milliseconds between characters (default 1000)\n"
        "  --max-frame N          drop a partial frame longer than N characters (default 1100)\n"
        "\n"
        "Web page:\n"
        "  --http [ADDR:]PORT     serve a live page of LB, LW, the masters, the counters and\n"
        "                         the trace (a port alone: on 127.0.0.1; port 0 picks one)\n"
        "  --http-writes          let the page write LB and LW\n"
        "\n"
        "Memory and output:\n"
        "  --state FILE           load LB and LW from FILE at start when it exists (a\n"
        "                         damaged file is refused) and keep it up to date: a change\n"
        "                         is saved within --state-delay, and at SIGHUP and the stop\n"
        "  --state-delay MS       longest time a change waits to be saved (default 500)\n"
        "  --trace                print every frame, result, info text and reply, timed\n"
        "  --quiet                do not print value changes\n"
        "  --help                 show this text\n"
        "\n"
        "Signals: SIGINT and SIGTERM stop the program; SIGUSR1 prints the counters;\n"
        "SIGHUP saves the state file now.\n"
        "Exit status: 0 after a clean stop, 1 when the driver, a port, the serial device\n"
        "(at start) or the state file fails, 2 for bad arguments.\n");
}
