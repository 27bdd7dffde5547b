// The serial line's options on a master's command line (-b, -d, -P, -s and
// the RS-485 ones), as the poll tool and the gateway both take them, with
// every check that needs no device.
#ifndef MAS_COMMON_LINE_OPTIONS_H
#define MAS_COMMON_LINE_OPTIONS_H

#include "common/line_target.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

struct LineOptions {
    QCommandLineOption baud{
        QStringList{QStringLiteral("b"), QStringLiteral("baud")},
        QStringLiteral("Serial: baud rate, default 9600 (the line's defaults are "
                       "the driver's, 9600 8N1)."),
        QStringLiteral("rate")};
    QCommandLineOption dataBits{QStringList{QStringLiteral("d"), QStringLiteral("data-bits")},
                                QStringLiteral("Serial: 7 or 8 data bits, default 8."),
                                QStringLiteral("bits")};
    QCommandLineOption parity{QStringList{QStringLiteral("P"), QStringLiteral("parity")},
                              QStringLiteral("Serial: none, even or odd, default none."),
                              QStringLiteral("parity")};
    QCommandLineOption stopBits{QStringList{QStringLiteral("s"), QStringLiteral("stop-bits")},
                                QStringLiteral("Serial: 1 or 2 stop bits, default 1."),
                                QStringLiteral("bits")};
    QCommandLineOption rs485{
        QStringList{QStringLiteral("rs485")},
        QStringLiteral("Serial: put the device into the kernel's RS-485 mode, where its driver "
                       "switches the transceiver with RTS around every request.")};
    QCommandLineOption rs485Rts{
        QStringList{QStringLiteral("rs485-rts")},
        QStringLiteral(
            "RS-485: RTS on while sending and off after (on-send, the default), or the other "
            "way round (after-send)."),
        QStringLiteral("on-send|after-send")};
    QCommandLineOption rs485DelayBefore{
        QStringList{QStringLiteral("rs485-delay-before")},
        QStringLiteral(
            "RS-485: set RTS this many ms before the first character, 0 to 1000, default 0."),
        QStringLiteral("ms")};
    QCommandLineOption rs485DelayAfter{
        QStringList{QStringLiteral("rs485-delay-after")},
        QStringLiteral(
            "RS-485: keep RTS this many ms after the last character, 0 to 1000, default 0."),
        QStringLiteral("ms")};

    // Set when another option of the program's stands for --rs485 (the poll
    // tool's -R and -F, as in mbpoll).
    bool rs485Implied = false;

    // In the order the help lists them.
    QList<QCommandLineOption> all() const
    {
        return {baud,  dataBits, parity,           stopBits,
                rs485, rs485Rts, rs485DelayBefore, rs485DelayAfter};
    }

    // Reads what parser holds of these options into target->serial; a line
    // option for a TCP target, an RS-485 setting without --rs485 or a value
    // out of range is refused with the reason in *error, which names the
    // target as the user wrote it (given).
    bool read(const QCommandLineParser &parser, const QString &given, LineTarget *target,
              QString *error) const;
};

#endif  // MAS_COMMON_LINE_OPTIONS_H
