// Opening a serial device and setting up its line, as modbus-ascii-panel
// and modbus-ascii-poll both do it: why an open failed, in words, and what
// the device refused of the line settings.
#ifndef MAS_COMMON_SERIAL_LINE_H
#define MAS_COMMON_SERIAL_LINE_H

#include <QSerialPort>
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

// The settings as a line of text: "9600 8N1".
QString lineSettingText(const LineSettings &line);

enum class SerialOpenFault { NoDevice, InUse, NotPermitted, NotSerial, Other };

// Why port did not open device, after a failed QSerialPort::open, in words:
// "no such device", "it is in use by another program (...)" with Qt's own
// text, "this user may not read and write it (...)", "it is not a serial
// device (a regular file)" for a file or device that is no terminal (Qt
// says "Inappropriate ioctl for device" there), or Qt's text for any
// other fault; *fault, when given, says which. Qt reports a device another
// program holds (its lock file, or the exclusive open of the terminal) and
// one this user may not open alike, as a permission error: our own access
// to the device tells them apart.
QString serialOpenFailure(const QString &device, const QSerialPort &port,
                          SerialOpenFault *fault = nullptr);

// Sets the open port to line (every member set) without flow control, and
// returns what it refused ("7 data bits", "even parity"), empty when it
// took it all.
QStringList setUpSerialLine(QSerialPort *port, const LineSettings &line);

// A pseudo-terminal (/dev/pts/N, the old /dev/ttyp*): a pty pair made by
// socat stands in for a serial cable in tests and simulations. It has no
// line to set up, some kernels refuse parity or 7 data bits on it, and it
// carries the bytes all the same.
bool isPseudoTerminal(const QSerialPort &port);

#endif  // MAS_COMMON_SERIAL_LINE_H
