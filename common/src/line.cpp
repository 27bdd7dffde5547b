/*
 * Carries bytes over a TCP socket or a serial port, whichever the target names, behind one set of
 * blocking calls. Opening comes first and takes a separate path for each kind. After that, sending
 * and receiving go through the common QIODevice from device(), while state checks, closing and
 * error texts use the socket or port itself. Failures come back as a bool with a text in an out
 * parameter.
 */
#include "common/line.h"

#include "common/rs485.h"
#include "common/serial_line.h"
#include "common/text.h"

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

// Points at a member, so the caller must not delete it. The choice is made anew on each call from
// target_.
QIODevice *Line::device()
{
    if (target_.isTcp())
        return &socket_;
    return &serial_;
}

bool Line::open(OpenFailure *failure, QString *error)
{
    return target_.isTcp() ? openTcp(failure, error) : openSerial(failure, error);
}

// For TCP this asks for a live connection; for a serial line only whether the port is open, which
// says nothing of a device answering at the far end.
bool Line::isOpen() const
{
    if (target_.isTcp())
        return socket_.state() == QAbstractSocket::ConnectedState;
    return serial_.isOpen();
}

void Line::close()
{
    if (target_.isTcp()) {
        // Drops the connection at once along with unsent bytes, where a plain close would first
        // try to write them out.
        socket_.abort();
    } else if (serial_.isOpen()) {
        serial_.close();
    }
}

// Opens the port, applies the line settings, then RS-485 mode, then drops stale state. A failure
// after the open closes the port again, so the caller holds an open port only on true. The notice
// counts only on true as well, since it may be filled before a later step fails.
bool openSerialLine(QSerialPort *port, const LineTarget &target, OpenFailure *failure,
                    QString *error, QString *notice)
{
    notice->clear();
    const QString device = target.device;
    port->setPortName(device);
    if (!port->open(QIODevice::ReadWrite)) {
        SerialOpenFault fault = SerialOpenFault::Other;
        const QString why = serialOpenFailure(device, *port, &fault);
        *failure = fault == SerialOpenFault::InUse ? OpenFailure::InUse : OpenFailure::CannotOpen;
        *error = QStringLiteral("cannot open %1: %2").arg(device, why);
        return false;
    }
    const LineSettings line = lineSettings(target.serial);
    const QStringList refused = setUpSerialLine(port, line);
    // A refused setting would garble a real line, so it ends the open. A pseudo-terminal has no
    // wire to set and goes on with a notice.
    if (!refused.isEmpty() && !isPseudoTerminal(*port)) {
        *failure = OpenFailure::CannotOpen;
        *error = QStringLiteral("cannot set %1 to %2: %3 refused (%4)")
                     .arg(device, lineSettingText(line), refused.join(QStringLiteral(", ")),
                          port->errorString());
        // Closing resets the port's error text, so the message above is built first.
        port->close();
        return false;
    }
    if (!refused.isEmpty())
        *notice = QStringLiteral("a pseudo-terminal, which refuses %1; it carries the bytes as "
                                 "they are")
                      .arg(refused.join(QStringLiteral(", ")));
    const Rs485Settings &rs485 = target.serial.rs485;
    if (rs485.enabled) {
        Rs485Settings inForce;
        QString why;
        if (!setUpRs485(static_cast<int>(port->handle()), rs485, &inForce, &why)) {
            *failure = OpenFailure::CannotOpen;
            *error =
                QStringLiteral("cannot put %1 into RS-485 mode (--rs485): %2").arg(device, why);
            port->close();
            return false;
        }
        const QString changes = rs485Changes(rs485, inForce);
        if (!changes.isEmpty())
            *notice += (notice->isEmpty() ? QString() : QStringLiteral("; ")) + changes;
    }
    // A setting refused by a pseudo-terminal leaves its error on the port, and wait() would take
    // that for a closed line.
    port->clearError();
    // Discards bytes buffered in both directions, so that the first reply does not begin with old
    // input.
    port->clear();
    return true;
}

bool Line::openSerial(OpenFailure *failure, QString *error)
{
    return openSerialLine(&serial_, target_, failure, error, &notice_);
}

bool Line::openTcp(OpenFailure *failure, QString *error)
{
    // Ends any earlier connection, as connectToHost needs an unconnected socket.
    socket_.abort();
    socket_.connectToHost(target_.host, static_cast<quint16>(target_.port));
    // A connection may take longer than a reply; a refused one fails at once.
    const int ms = std::max(3000, static_cast<int>(std::lround(timeoutSeconds_ * 1000)));
    // A timeout of 0.5 s still waits 3000 ms here; one of 5 s waits 5000 ms.
    if (socket_.waitForConnected(ms)) {
        // Turns off the gathering of small writes, which could hold back a short request.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    *failure = OpenFailure::CannotOpen;
    const QString target = name();
    switch (socket_.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        *error = QStringLiteral("cannot connect to %1: connection refused (nothing listens there)")
                     .arg(target);
        break;
    case QAbstractSocket::HostNotFoundError:
        // A serial device named without its folder is taken for a host.
        *error = QStringLiteral("cannot connect to %1: host %2 not found%3")
                     .arg(target, target_.host,
                          QFile::exists(QStringLiteral("/dev/") + target_.host)
                              ? QStringLiteral(" (the serial device is /dev/%1)").arg(target_.host)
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
    // Leaves the socket unconnected for the next try; the switch has read its error by then.
    socket_.abort();
    return false;
}

QString Line::failureText()
{
    if (target_.isTcp()) {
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

// True means that the bytes were handed to the system, not that the far end has them.
bool Line::send(const QByteArray &bytes, QString *error)
{
    QIODevice *d = device();
    if (d->write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot send to %1: %2").arg(name(), failureText());
        return false;
    }
    const int ms = std::max(1000, static_cast<int>(std::lround(timeoutSeconds_ * 1000)));
    // One wait may write only a part, so it repeats until the buffer is empty. The limit holds for
    // each wait, not for the whole send.
    while (d->bytesToWrite() > 0) {
        if (!d->waitForBytesWritten(ms)) {
            *error = QStringLiteral("cannot send to %1: %2").arg(name(), failureText());
            return false;
        }
    }
    return true;
}

QByteArray Line::takeAvailable()
{
    QIODevice *d = device();
    // Lets the device take in what the system holds for it.
    d->waitForReadyRead(0);
    return d->readAll();
}

// Returns as soon as some bytes are there, which may be only part of a reply. An empty result with
// closed false means that the time ran out.
QByteArray Line::wait(int ms, bool *closed)
{
    *closed = false;
    QIODevice *d = device();
    // Buffered bytes are returned without waiting and with closed false; a line that has ended is
    // reported by a later call, once the buffer is empty.
    if (d->bytesAvailable() == 0 && !d->waitForReadyRead(ms)) {
        if (target_.isTcp()) {
            *closed = socket_.state() != QAbstractSocket::ConnectedState;
        } else {
            // Running out of time sets TimeoutError on the port. It is cleared below so that it
            // does not linger as the cause of a later failure.
            const QSerialPort::SerialPortError e = serial_.error();
            *closed = e != QSerialPort::NoError && e != QSerialPort::TimeoutError;
            if (!*closed)
                serial_.clearError();
        }
    }
    return d->readAll();
}
