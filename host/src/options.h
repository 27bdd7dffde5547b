// The command line of modbus-ascii-panel, and the defaults that come from
// the driver's own parameter text.
#ifndef MAS_HOST_OPTIONS_H
#define MAS_HOST_OPTIONS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// A serial line's settings; a member left at its "unset" value takes the
// driver's default.
struct LineSettings {
    int baudRate = 0;  // 0: unset
    int dataBits = 0;  // 5 to 8; 0: unset
    char parity = 0;   // 'N', 'E', 'O', 'M', 'S'; 0: unset
    int stopBits = 0;  // 1 or 2; 0: unset

    bool operator==(const LineSettings &o) const
    {
        return baudRate == o.baudRate && dataBits == o.dataBits && parity == o.parity
            && stopBits == o.stopBits;
    }
};

struct Options {
    bool help = false;

    QString driverPath;      // empty: the library beside the program
    QByteArray property;     // the property text handed to intf_initProperty
    bool propertyGiven = false;
    int station = 1;
    bool stationGiven = false;

    bool listenGiven = false;
    QString listenAddress;   // as written, without brackets
    int listenPort = 0;
    QString serialDevice;    // empty: no serial line
    LineSettings line;

    int frameGapMs = 1000;
    int maxFrameLength = 1100;
    int maxConnections = 8;

    QString httpHost;        // empty: no web page
    int httpPort = 0;
    bool httpWrites = false; // the page may write LB and LW

    QString statePath;       // empty: no memory image on disk
    int stateDelayMs = 500;  // a change reaches the state file within this time
    bool trace = false;
    bool quiet = false;

    // TCP is served when asked for, and when nothing else is.
    bool servesTcp() const { return listenGiven || serialDevice.isEmpty(); }
};

// Parses the arguments after the program name. On a bad argument returns
// false with a message naming it in *error.
bool parseOptions(const QStringList &arguments, Options *options, QString *error);

// "8N1", "7E1", ...; returns false when the text is not such a setting.
bool parseLineSetting(const QString &text, LineSettings *line);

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
QString lineSettingText(const LineSettings &line);  // "9600 8N1"

QString usageText();

#endif  // MAS_HOST_OPTIONS_H
