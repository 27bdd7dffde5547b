// The station's line as a master names it on its command line: a serial
// device by its path with the line's settings, or a host and port for
// Modbus ASCII over TCP. The poll tool and the gateway take their target
// this way.
#ifndef MAS_COMMON_LINE_TARGET_H
#define MAS_COMMON_LINE_TARGET_H

#include "common/rs485.h"

#include <QString>

// The serial line; the defaults are those of the driver's default parameter
// text (9600 8N1), which the host program takes as well.
struct SerialSettings {
    int baudRate = 9600;
    int dataBits = 8;
    char parity = 'N';  // 'N', 'E', 'O'
    int stopBits = 1;
    Rs485Settings rs485;
};

// The port of a TCP target given as a host alone, as in mbpoll: Modbus's.
constexpr int DEFAULT_TCP_PORT = 502;

struct LineTarget {
    QString device;  // a serial device, or
    QString host;    // a host, with
    int port = 0;    // its port; 0 until the target or an option names one
    SerialSettings serial;

    bool isTcp() const { return !host.isEmpty(); }
    // "/dev/ttyUSB0", "127.0.0.1:8888", "[::1]:8888".
    QString name() const;
};

// Reads text as a target: a path is a serial device; "HOST:PORT" and
// "[IPv6]:PORT" are TCP targets with their port; "[IPv6]", an IPv6 address
// and a host name alone are TCP targets whose port is left at 0. Returns
// false with the reason in *error for anything else or a port outside 1 to
// 65535, and for a host alone that names a device in /dev ("ttyUSB0"), with
// the device's path in the reason.
bool parseLineTarget(const QString &text, LineTarget *target, QString *error);

#endif  // MAS_COMMON_LINE_TARGET_H
