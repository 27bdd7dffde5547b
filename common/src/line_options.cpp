/*
 * Checks the line options of the command line and stores them in a target that is already parsed.
 * Conflicts between options, or with a TCP target, are looked for before the serial values are
 * read. An option that is not given leaves its value in the target alone, so the caller's defaults
 * stand; only the RS-485 switch is written regardless. The first bad option ends the reading with
 * a message, and the target may then be partly changed.
 */
#include "common/line_options.h"

#include "common/text.h"

namespace {

// The standard rates of the serial lines a panel meets.
const int STANDARD_BAUD_RATES[] = {50,     75,     110,    134,    150,     200,     300,
                                   600,    1200,   1800,   2400,   4800,    9600,    14400,
                                   19200,  28800,  38400,  57600,  76800,   115200,  230400,
                                   460800, 500000, 576000, 921600, 1000000, 1500000, 2000000};

// Returns false in every case, so that a check can set its message and leave in one statement.
bool fail(QString *error, const QString &message)
{
    *error = message;
    return false;
}

}  // namespace

bool LineOptions::read(const QCommandLineParser &parser, const QString &given, LineTarget *target,
                       QString *error) const
{
    SerialSettings &serial = target->serial;
    const QString &name = given;
    const bool serialGiven = parser.isSet(baud) || parser.isSet(dataBits) || parser.isSet(parity)
        || parser.isSet(stopBits);
    // Refused rather than ignored, so that nobody believes a baud rate took effect on a TCP
    // connection.
    if (serialGiven && target->isTcp())
        return fail(
            error,
            QStringLiteral("-b, -d, -P and -s set a serial line; %1 is a TCP target").arg(name));
    // With rs485Implied set, the RTS and delay options are accepted without --rs485.
    const bool rs485On = parser.isSet(rs485) || rs485Implied;
    const QCommandLineOption *rs485Settings[] = {&rs485Rts, &rs485DelayBefore, &rs485DelayAfter};
    // Runs before the TCP check: --rs485-rts alone on a TCP target is told that it needs --rs485.
    for (const QCommandLineOption *option : rs485Settings) {
        if (parser.isSet(*option) && !rs485On)
            return fail(error, QStringLiteral("--%1 needs --rs485").arg(option->names().first()));
    }
    // Written even when off, so that an earlier true in the target does not survive.
    serial.rs485.enabled = rs485On;
    if (serial.rs485.enabled && target->isTcp())
        return fail(error,
                    QStringLiteral("--rs485 sets up a serial line; %1 is a TCP target").arg(name));
    if (parser.isSet(rs485Rts) && !parseRs485Rts(parser.value(rs485Rts), &serial.rs485.rts))
        return fail(error,
                    QStringLiteral("bad --rs485-rts \"%1\": on-send or after-send")
                        .arg(parser.value(rs485Rts)));
    if (parser.isSet(rs485DelayBefore)
        && !parseInt(parser.value(rs485DelayBefore), 0, MAX_RS485_DELAY_MS,
                     &serial.rs485.delayBeforeMs))
        return fail(error,
                    QStringLiteral("bad --rs485-delay-before \"%1\": 0 to %2 ms")
                        .arg(parser.value(rs485DelayBefore))
                        .arg(MAX_RS485_DELAY_MS));
    if (parser.isSet(rs485DelayAfter)
        && !parseInt(parser.value(rs485DelayAfter), 0, MAX_RS485_DELAY_MS,
                     &serial.rs485.delayAfterMs))
        return fail(error,
                    QStringLiteral("bad --rs485-delay-after \"%1\": 0 to %2 ms")
                        .arg(parser.value(rs485DelayAfter))
                        .arg(MAX_RS485_DELAY_MS));
    if (parser.isSet(baud)) {
        // Stays false both for text that is no number and for a number outside the table, so one
        // message serves both. 9600 passes; 9601 parses but matches no entry.
        bool standard = false;
        int rate = 0;
        if (parseInt(parser.value(baud), 1, 100000000, &rate)) {
            for (const int r : STANDARD_BAUD_RATES)
                standard = standard || r == rate;
        }
        if (!standard)
            return fail(error,
                        QStringLiteral("bad baud rate \"%1\": a standard rate such as 9600, 19200, "
                                       "38400, 57600 or 115200")
                            .arg(parser.value(baud)));
        serial.baudRate = rate;
    }
    if (parser.isSet(dataBits) && !parseInt(parser.value(dataBits), 7, 8, &serial.dataBits))
        return fail(error,
                    QStringLiteral("bad data bits \"%1\": 7 or 8").arg(parser.value(dataBits)));
    // Case does not matter: "EVEN" and "e" both store 'E'. The stored letter is the form that
    // parityOf in the serial code reads.
    if (parser.isSet(parity)) {
        const QString text = parser.value(parity).toLower();
        if (text == QLatin1String("even") || text == QLatin1String("e"))
            serial.parity = 'E';
        else if (text == QLatin1String("odd") || text == QLatin1String("o"))
            serial.parity = 'O';
        else if (text == QLatin1String("none") || text == QLatin1String("n"))
            serial.parity = 'N';
        else
            return fail(
                error,
                QStringLiteral("bad parity \"%1\": even, odd or none").arg(parser.value(parity)));
    }
    if (parser.isSet(stopBits) && !parseInt(parser.value(stopBits), 1, 2, &serial.stopBits))
        return fail(error,
                    QStringLiteral("bad stop bits \"%1\": 1 or 2").arg(parser.value(stopBits)));
    // Reached only when each given option has passed its check.
    return true;
}
