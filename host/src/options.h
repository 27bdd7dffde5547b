// The command line of modbus-ascii-panel: every option, its default and its
// checks in one table (QCommandLineParser builds --help from it), and the
// defaults that come from the driver's own parameter text.
#ifndef MAS_HOST_OPTIONS_H
#define MAS_HOST_OPTIONS_H

#include "common/rs485.h"
#include "common/serial_line.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// One TCP address to listen on, as written (without brackets).
struct ListenAddress {
    QString host;
    int port = 0;

    bool operator==(const ListenAddress &o) const { return host == o.host && port == o.port; }
};

// The defaults, stated once: the options' members start with them and
// --help prints them.
constexpr int DEFAULT_STATION = 1;
constexpr const char DEFAULT_LISTEN_HOST[] = "127.0.0.1";
constexpr int DEFAULT_FRAME_GAP_MS = 1000;
constexpr int DEFAULT_MAX_FRAME_LENGTH = 1100;
constexpr int DEFAULT_MAX_CONNECTIONS = 8;
constexpr int DEFAULT_IDLE_TIMEOUT_S = 60;
// A client with every slot taken displaces only one idle this long: longer
// than any master polls at, far shorter than the idle timeout.
constexpr int DEFAULT_DISPLACE_AFTER_S = 10;
// A client that has sent no complete frame this long after connecting is
// not a master yet: a newcomer takes its slot at once.
constexpr int DEFAULT_SILENT_GRACE_MS = 1000;
constexpr int DEFAULT_STATE_DELAY_MS = 500;
// The web page's port that the help and the messages name as an example.
constexpr int EXAMPLE_HTTP_PORT = 8080;

struct Options {
    QString configPath;             // the config file read, if any
    QString driverPath;             // empty: the library beside the program
    QByteArray property;            // the property text handed to intf_initProperty
    int station = DEFAULT_STATION;  // the property text's third value

    QList<ListenAddress> listen;  // empty: the default address, unless serial only
    QString serialDevice;         // empty: no serial line
    LineSettings line;
    Rs485Settings rs485;  // the kernel's RS-485 mode on the serial line

    int frameGapMs = DEFAULT_FRAME_GAP_MS;
    int maxFrameLength = DEFAULT_MAX_FRAME_LENGTH;
    int maxConnections = DEFAULT_MAX_CONNECTIONS;
    int idleTimeoutS = DEFAULT_IDLE_TIMEOUT_S;      // 0: connections never time out
    int displaceAfterS = DEFAULT_DISPLACE_AFTER_S;  // idle time a newcomer may displace
    int silentGraceMs = DEFAULT_SILENT_GRACE_MS;    // a first frame's time to come

    QString httpHost;  // empty: no web page
    int httpPort = 0;
    bool httpWrites = false;  // the page may write LB and LW

    QString statePath;                          // empty: no memory image on disk
    int stateDelayMs = DEFAULT_STATE_DELAY_MS;  // a change reaches the state file within this time
    bool trace = false;
    QString capturePath;  // empty: no capture of the frames (--capture)
    bool quiet = false;
    bool timestamps = true;  // every output line starts with the date and time

    // TCP is served when asked for, and when nothing else is.
    bool servesTcp() const { return !listen.isEmpty() || serialDevice.isEmpty(); }
};

// The program's command line, and the config file it may name. Parsing
// fills Options or says, naming the option, what is wrong with it.
class CommandLine {
public:
    enum Outcome { Run, ShowHelp, ShowHelpAll, ShowVersion, Refused };

    CommandLine();

    // arguments: the whole command line, the program's name first. With
    // --config FILE the options not on the command line come from FILE. On
    // Refused, *error names the option (or key) and what it expects.
    Outcome parse(const QStringList &arguments, Options *options, QString *error);

    // The generated --help text (needs the QCoreApplication).
    QString helpText() const;
    // The help with Qt's own options as well, printed by Qt, which then ends
    // the program with status 0.
    [[noreturn]] void showHelpAll(const QStringList &arguments);

private:
    QCommandLineParser parser_;
    QStringList settingNames_;      // the options a config file may set
    QStringList singleValueNames_;  // the options that take one value
};

// Whether each argument (the program's name first, not checked) reads as
// text and back to the same bytes: an argument that is not UTF-8 would name
// another file than the one given (its bytes read as U+FFFD). False with
// *error naming the first that is not.
bool argumentsKeepTheirBytes(const QList<QByteArray> &arguments, QString *error);

// The property text's values, checked as this host writes them: at least five
// base-10 integers separated by "#", the third the station, 1 to 255. On a
// fault returns false with the field named in *error.
bool parsePropertyText(const QString &text, int *station, QString *error);

// "8N1", "7E1", ...; returns false when the text is not such a setting.
bool parseLineSetting(const QString &text, LineSettings *line);

// "ADDR:PORT", "[IPv6]:PORT".
bool parseListenAddress(const QString &text, ListenAddress *address);

// "localhost", or an address of the loopback network: no other machine
// reaches it.
bool isLoopbackHost(const QString &host);

// The five-value property text whose third value is the station number.
QByteArray stationProperty(int station);

// The driver's default parameter text, read for what the host uses of it:
// "1,9600,8,NONE,1,1,0,192.168.1.100,8888,modbus_ascii_slave".
struct DriverDefaults {
    LineSettings line{9600, 8, 'N', 1};
    int port = 8888;
};
// A field that is missing or unreadable keeps the value above.
DriverDefaults parseDriverParameter(const QString &text);

// line with every unset member taken from defaults.
LineSettings withDefaults(const LineSettings &line, const LineSettings &defaults);

#endif  // MAS_HOST_OPTIONS_H
