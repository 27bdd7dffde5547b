#include "line.h"

#include "poll_status.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace {

QString latin1(const char *text) { return QString::fromLatin1(text); }

QSerialPort::Parity parityOf(char letter)
{
    switch (letter) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    default:
        return QSerialPort::NoParity;
    }
}

QString settingText(const SerialSettings &s)
{
    return latin1("%1 %2%3%4").arg(s.baudRate).arg(s.dataBits).arg(QLatin1Char(s.parity)).arg(s.stopBits);
}

// A pty pair (socat) stands in for a cable in tests and simulations; it
// carries the bytes whatever the line settings, and some kernels refuse
// parity or 7 data bits on it.
bool isPseudoTerminal(const QString &device)
{
    return QFileInfo(device).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
}

}  // namespace

QIODevice *Line::device()
{
    if (options_.isTcp())
        return &socket_;
    return &serial_;
}

QString Line::name() const
{
    if (options_.isTcp())
        return latin1("%1:%2").arg(options_.host).arg(options_.port);
    return options_.device;
}

bool Line::open(int *status, QString *error)
{
    return options_.isTcp() ? openTcp(status, error) : openSerial(status, error);
}

bool Line::isOpen() const
{
    if (options_.isTcp())
        return socket_.state() == QAbstractSocket::ConnectedState;
    return serial_.isOpen();
}

void Line::close()
{
    if (options_.isTcp()) {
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
        const QFileInfo file(device);
        *status = EXIT_CANNOT_OPEN;
        if (serial_.error() == QSerialPort::DeviceNotFoundError || !file.exists()) {
            // "192.168.1.10" or "panel" without a port is no device name.
            const QString hint = device.contains(QLatin1Char('/'))
                ? QString() : latin1(" (for TCP, name HOST:PORT)");
            *error = latin1("cannot open %1: no such device%2").arg(device, hint);
        } else if (serial_.error() == QSerialPort::PermissionError && file.isReadable()
                   && file.isWritable()) {
            // Readable and writable for us, and refused all the same: another
            // program has it open and locked.
            *status = EXIT_IN_USE;
            *error = latin1("cannot open %1: it is in use by another program (%2)")
                         .arg(device, serial_.errorString());
        } else if (serial_.error() == QSerialPort::PermissionError) {
            *error = latin1("cannot open %1: permission denied (the user may need to be in "
                            "the group dialout)").arg(device);
        } else {
            *error = latin1("cannot open %1: %2").arg(device, serial_.errorString());
        }
        return false;
    }
    const SerialSettings &s = options_.serial;
    QStringList refused;
    if (!serial_.setBaudRate(s.baudRate))
        refused << latin1("%1 baud").arg(s.baudRate);
    if (!serial_.setDataBits(s.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8))
        refused << latin1("%1 data bits").arg(s.dataBits);
    if (!serial_.setParity(parityOf(s.parity)))
        refused << latin1("parity %1").arg(QLatin1Char(s.parity));
    if (!serial_.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        refused << latin1("%1 stop bits").arg(s.stopBits);
    if (!serial_.setFlowControl(QSerialPort::NoFlowControl))
        refused << latin1("no flow control");
    if (!refused.isEmpty() && !isPseudoTerminal(device)) {
        *status = EXIT_CANNOT_OPEN;
        *error = latin1("cannot set %1 to %2: %3 refused (%4)")
                     .arg(device, settingText(s), refused.join(latin1(", ")), serial_.errorString());
        serial_.close();
        return false;
    }
    serial_.clearError();
    serial_.clear();
    return true;
}

bool Line::openTcp(int *status, QString *error)
{
    socket_.abort();
    socket_.connectToHost(options_.host, static_cast<quint16>(options_.port));
    // A connection may take longer than a reply; a refused one fails at once.
    const int ms = std::max(3000, static_cast<int>(std::lround(options_.timeoutSeconds * 1000)));
    if (socket_.waitForConnected(ms)) {
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    *status = EXIT_CANNOT_OPEN;
    const QString target = name();
    switch (socket_.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        *error = latin1("cannot connect to %1: connection refused (nothing listens there)").arg(target);
        break;
    case QAbstractSocket::HostNotFoundError:
        *error = latin1("cannot connect to %1: host %2 not found").arg(target, options_.host);
        break;
    case QAbstractSocket::SocketTimeoutError:
        *error = latin1("cannot connect to %1: no answer within %2 s").arg(target).arg(ms / 1000.0);
        break;
    default:
        *error = latin1("cannot connect to %1: %2").arg(target, socket_.errorString());
        break;
    }
    socket_.abort();
    return false;
}

QString Line::failureText()
{
    if (options_.isTcp()) {
        if (socket_.state() != QAbstractSocket::ConnectedState)
            return latin1("the connection closed");
        return socket_.errorString();
    }
    switch (serial_.error()) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A device unplugged, or the far end of a pty closed; Qt's own text
        // for these is often just "Unknown error".
        return latin1("the device went away or stopped working");
    default:
        return serial_.errorString();
    }
}

bool Line::send(const QByteArray &bytes, QString *error)
{
    QIODevice *d = device();
    if (d->write(bytes) != bytes.size()) {
        *error = latin1("cannot send to %1: %2").arg(name(), failureText());
        return false;
    }
    const int ms = std::max(1000, static_cast<int>(std::lround(options_.timeoutSeconds * 1000)));
    while (d->bytesToWrite() > 0) {
        if (!d->waitForBytesWritten(ms)) {
            *error = latin1("cannot send to %1: %2").arg(name(), failureText());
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

QByteArray Line::wait(int ms, bool *closed)
{
    *closed = false;
    QIODevice *d = device();
    if (d->bytesAvailable() == 0 && !d->waitForReadyRead(ms)) {
        if (options_.isTcp()) {
            *closed = socket_.state() != QAbstractSocket::ConnectedState;
        } else {
            const QSerialPort::SerialPortError e = serial_.error();
            *closed = e != QSerialPort::NoError && e != QSerialPort::TimeoutError;
            if (!*closed)
                serial_.clearError();
        }
    }
    return d->readAll();
}
