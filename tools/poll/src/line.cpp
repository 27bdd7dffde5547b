/*
 * Drives one link to a station, a serial port or a TCP connection, with blocking calls that need
 * no event loop. The options decide in every call which of the two devices is meant; once open,
 * sending and reading go through the QIODevice both share. Opening must succeed before bytes are
 * sent or waited for, and a failed open leaves the link closed, with an exit status and a message
 * for the user. A caller then sends a request and waits in short steps, each returning whatever
 * bytes have come so far.
 */
#include "line.h"

#include "common/rs485.h"
#include "common/serial_line.h"
#include "common/text.h"
#include "poll_status.h"

#include <QFile>
#include <QStringList>

#include <cmath>

namespace {

// The serial line's settings, from the command line's.
LineSettings lineSettings(const SerialSettings &s)
{
    LineSettings line;
    line.baudRate = s.baudRate;
    line.dataBits = s.dataBits;
    line.parity = s.parity;
    line.stopBits = s.stopBits;
    return line;
}

}  // namespace

// Both devices exist for the life of the Line, but only the one the options choose is ever opened.
// The pointer stays the Line's own.
QIODevice *Line::device()
{
    if (options_.isTcp())
        return &socket_;
    return &serial_;
}

QString Line::name() const
{
    if (options_.isTcp()) {
        const QString host = options_.host.contains(QLatin1Char(':'))
            ? QStringLiteral("[%1]").arg(options_.host)
            : options_.host;
        return QStringLiteral("%1:%2").arg(host).arg(options_.port);
    }
    return options_.device;
}

bool Line::open(int *status, QString *error)
{
    return options_.isTcp() ? openTcp(status, error) : openSerial(status, error);
}

bool Line::isOpen() const
{
    // A socket still connecting or already closing does not count as open.
    if (options_.isTcp())
        return socket_.state() == QAbstractSocket::ConnectedState;
    return serial_.isOpen();
}

void Line::close()
{
    if (options_.isTcp()) {
        // abort() drops unsent bytes and leaves the socket unconnected at once, so a new open need
        // not wait for an orderly close.
        socket_.abort();
    } else if (serial_.isOpen()) {
        serial_.close();
    }
}

bool Line::openSerial(int *status, QString *error)
{
    const QString device = options_.device;
    serial_.setPortName(device);
    if (!serial_.open(QIODevice::ReadWrite)) {
        SerialOpenFault fault = SerialOpenFault::Other;
        const QString why = serialOpenFailure(device, serial_, &fault);
        *status = fault == SerialOpenFault::InUse ? EXIT_IN_USE : EXIT_CANNOT_OPEN;
        *error = QStringLiteral("cannot open %1: %2").arg(device, why);
        return false;
    }
    const LineSettings line = lineSettings(options_.serial);
    const QStringList refused = setUpSerialLine(&serial_, line);
    // A pseudo-terminal has no real line behind it, so settings it refuses are passed over; on a
    // real port a single refused setting fails the open.
    if (!refused.isEmpty() && !isPseudoTerminal(serial_)) {
        *status = EXIT_CANNOT_OPEN;
        *error = QStringLiteral("cannot set %1 to %2: %3 refused (%4)")
                     .arg(device, lineSettingText(line), refused.join(QStringLiteral(", ")),
                          serial_.errorString());
        // Closed only after the message is built, since closing a QIODevice clears its error
        // string.
        serial_.close();
        return false;
    }
    const Rs485Settings &rs485 = options_.serial.rs485;
    if (rs485.enabled) {
        Rs485Settings inForce;
        QString why;
        // The native handle exists only while the port is open, so this step cannot come before
        // open().
        if (!setUpRs485(static_cast<int>(serial_.handle()), rs485, &inForce, &why)) {
            *status = EXIT_CANNOT_OPEN;
            *error =
                QStringLiteral("cannot put %1 into RS-485 mode (--rs485): %2").arg(device, why);
            serial_.close();
            return false;
        }
        notice_ = rs485Changes(rs485, inForce);
    }
    // An error left over from the set-up, such as a pseudo-terminal's refused setting, must not be
    // taken by wait() or failureText() for a failure of the line.
    serial_.clearError();
    // Drops what was buffered before the settings were in force, so that it cannot stand in front
    // of the first reply.
    serial_.clear();
    return true;
}

bool Line::openTcp(int *status, QString *error)
{
    // The Line may be opened again after a lost connection, and connectToHost() needs a socket
    // that is unconnected.
    socket_.abort();
    socket_.connectToHost(options_.host, static_cast<quint16>(options_.port));
    // A connection may take longer than a reply; a refused one fails at once.
    const int ms = std::max(3000, static_cast<int>(std::lround(options_.timeoutSeconds * 1000)));
    // A reply timeout of 0.5 s still allows 3000 ms here; one of 5 s allows 5000 ms.
    if (socket_.waitForConnected(ms)) {
        // Turns off the gathering of small writes, which could hold back a short request.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    *status = EXIT_CANNOT_OPEN;
    const QString target = name();
    switch (socket_.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        *error = QStringLiteral("cannot connect to %1: connection refused (nothing listens there)")
                     .arg(target);
        break;
    case QAbstractSocket::HostNotFoundError:
        // A serial device named without its folder is taken for a host.
        *error = QStringLiteral("cannot connect to %1: host %2 not found%3")
                     .arg(target, options_.host,
                          QFile::exists(QStringLiteral("/dev/") + options_.host)
                              ? QStringLiteral(" (the serial device is /dev/%1)").arg(options_.host)
                              : QString());
        break;
    case QAbstractSocket::SocketTimeoutError:
        *error = QStringLiteral("cannot connect to %1: no answer within %2 s")
                     .arg(target)
                     .arg(ms / 1000.0);
        break;
    default:
        *error = QStringLiteral("cannot connect to %1: %2").arg(target, socket_.errorString());
        break;
    }
    // Comes after the switch, which still needs the socket's error and its text.
    socket_.abort();
    return false;
}

QString Line::failureText()
{
    if (options_.isTcp()) {
        if (socket_.state() != QAbstractSocket::ConnectedState)
            return QStringLiteral("the connection closed");
        return socket_.errorString();
    }
    switch (serial_.error()) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A device unplugged, or the far end of a pty closed; Qt's own text
        // for these is often just "Unknown error".
        return QStringLiteral("the device went away or stopped working");
    default:
        return serial_.errorString();
    }
}

bool Line::send(const QByteArray &bytes, QString *error)
{
    QIODevice *d = device();
    // write() only queues the bytes; the loop below sees them out to the system.
    if (d->write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot send to %1: %2").arg(name(), failureText());
        return false;
    }
    const int ms = std::max(1000, static_cast<int>(std::lround(options_.timeoutSeconds * 1000)));
    // One wait may end with only part of the bytes written, hence the loop. The time limit holds
    // for each wait, not for the whole send.
    while (d->bytesToWrite() > 0) {
        if (!d->waitForBytesWritten(ms)) {
            *error = QStringLiteral("cannot send to %1: %2").arg(name(), failureText());
            return false;
        }
    }
    return true;
}

// The zero wait also lets a TCP socket notice that the far end has closed, so isOpen() asked right
// after this call gives the present state.
QByteArray Line::takeAvailable()
{
    QIODevice *d = device();
    // Lets the device take in what the system holds for it.
    d->waitForReadyRead(0);
    return d->readAll();
}

QByteArray Line::wait(int ms, bool *closed)
{
    *closed = false;
    QIODevice *d = device();
    // Bytes already buffered are returned without waiting.
    if (d->bytesAvailable() == 0 && !d->waitForReadyRead(ms)) {
        if (options_.isTcp()) {
            *closed = socket_.state() != QAbstractSocket::ConnectedState;
        } else {
            // A wait that merely ran out leaves TimeoutError behind. That is the normal case of a
            // quiet line, so it is cleared and not reported as closed.
            const QSerialPort::SerialPortError e = serial_.error();
            *closed = e != QSerialPort::NoError && e != QSerialPort::TimeoutError;
            if (!*closed)
                serial_.clearError();
        }
    }
    // Also reached when the line has closed: the last bytes and the closed flag can come from the
    // same call.
    return d->readAll();
}
