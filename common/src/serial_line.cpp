/*
 * Applies line settings to a serial port and finds out why one could not be opened. The open
 * failure is sorted from the port's error first, and the device itself is probed only when that
 * error says too little. The settings report what was refused instead of failing, so that the
 * caller can let a pseudo-terminal pass.
 */
#include "common/serial_line.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Any letter not listed, 'N' included, means no parity.
QSerialPort::Parity parityOf(char letter)
{
    switch (letter) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    case 'M':
        return QSerialPort::MarkParity;
    case 'S':
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

// Worded to stand before "parity" in the list of refused settings, hence "no" for the default.
QString parityName(char letter)
{
    switch (letter) {
    case 'E':
        return QStringLiteral("even");
    case 'O':
        return QStringLiteral("odd");
    case 'M':
        return QStringLiteral("mark");
    case 'S':
        return QStringLiteral("space");
    default:
        return QStringLiteral("no");
    }
}

// What stands at device when it is no terminal ("a regular file", "a
// character device that is no terminal"); empty when it is one, or when
// that cannot be told.
QString notSerialKind(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return QString();
    if (S_ISREG(info.st_mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (!S_ISCHR(info.st_mode))
        return QStringLiteral("no character device");
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
    // becoming this process's controlling one.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal ? QString() : QStringLiteral("a character device that is no terminal");
}

}  // namespace

// Gives the usual short form, such as "9600 8E1".
QString lineSettingText(const LineSettings &line)
{
    return QStringLiteral("%1 %2%3%4")
        .arg(line.baudRate)
        .arg(line.dataBits)
        .arg(QLatin1Char(line.parity))
        .arg(line.stopBits);
}

// Qt reports PermissionError both for missing rights and for a port that another program holds.
// access() tells them apart: if the user may read and write the device, it is in use. fault may be
// null.
QString serialOpenFailure(const QString &device, const QSerialPort &port, SerialOpenFault *fault)
{
    SerialOpenFault kind = SerialOpenFault::Other;
    if (port.error() == QSerialPort::DeviceNotFoundError || !QFile::exists(device))
        kind = SerialOpenFault::NoDevice;
    else if (port.error() == QSerialPort::PermissionError)
        kind = ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0
            ? SerialOpenFault::InUse
            : SerialOpenFault::NotPermitted;
    // Probing may open the device, so it is done only when the error gave no clearer cause.
    const QString notSerial = kind == SerialOpenFault::Other ? notSerialKind(device) : QString();
    if (!notSerial.isEmpty())
        kind = SerialOpenFault::NotSerial;
    if (fault != nullptr)
        *fault = kind;
    switch (kind) {
    case SerialOpenFault::NoDevice:
        return QStringLiteral("no such device");
    case SerialOpenFault::InUse:
        return QStringLiteral("it is in use by another program (%1)").arg(port.errorString());
    case SerialOpenFault::NotPermitted:
        return QStringLiteral("this user may not read and write it (on Debian, members of "
                              "the group dialout may)");
    case SerialOpenFault::NotSerial:
        return QStringLiteral("it is not a serial device (%1)").arg(notSerial);
    case SerialOpenFault::Other:
        break;
    }
    return port.errorString();
}

// Goes on after a refusal so that the list names each refused setting. The port should be open
// already, for the driver to have its say.
QStringList setUpSerialLine(QSerialPort *port, const LineSettings &line)
{
    QStringList refused;
    if (!port->setBaudRate(line.baudRate))
        refused << QStringLiteral("%1 baud").arg(line.baudRate);
    if (!port->setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)))
        refused << QStringLiteral("%1 data bits").arg(line.dataBits);
    if (!port->setParity(parityOf(line.parity)))
        refused << QStringLiteral("%1 parity").arg(parityName(line.parity));
    // Any count other than 2 sets one stop bit.
    if (!port->setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        refused << QStringLiteral("%1 stop bits").arg(line.stopBits);
    if (!port->setFlowControl(QSerialPort::NoFlowControl))
        refused << QStringLiteral("no flow control");
    return refused;
}

// Judged by the device number of the open handle, not by its path. A closed port has no valid
// handle and gives false.
bool isPseudoTerminal(const QSerialPort &port)
{
    const int fd = static_cast<int>(port.handle());
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned major = ::major(info.st_rdev);
    // On Linux, majors 136 to 143 are the Unix98 pseudo-terminals' slave ends and 3 is that of the
    // older BSD ones.
    return (major >= 136 && major <= 143) || major == 3;
}
