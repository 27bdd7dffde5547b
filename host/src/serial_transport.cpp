#include "serial_transport.h"

#include "trace.h"

#include <QStringList>

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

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

QString parityName(char letter)
{
    switch (letter) {
    case 'E':
        return QString::fromLatin1("even");
    case 'O':
        return QString::fromLatin1("odd");
    case 'M':
        return QString::fromLatin1("mark");
    case 'S':
        return QString::fromLatin1("space");
    default:
        return QString::fromLatin1("no");
    }
}

// Pseudo-terminal slaves (/dev/pts/N, and the old /dev/ttyp*): a pty pair
// made by socat stands in for a serial cable in tests and simulations.
bool isPseudoTerminal(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned major = ::major(info.st_rdev);
    return (major >= 136 && major <= 143) || major == 3;
}

// Why a device did not open, in words. Qt reports a device held by another
// program (its lock file, or the exclusive open of the terminal) and one the
// user may not open alike, as a permission error: our own access tells them
// apart.
QString openFailure(const QString &device, const QSerialPort &port)
{
    QString why;
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        why = QString::fromLatin1("there is no such device");
        break;
    case QSerialPort::PermissionError:
        why = ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0
            ? QString::fromLatin1("it is in use by another program")
            : QString::fromLatin1("this user may not read and write it (on Debian, members of "
                                  "the group dialout may)");
        break;
    default:
        return QString::fromLatin1("cannot open the serial device %1: %2")
            .arg(device, port.errorString());
    }
    return QString::fromLatin1("cannot open the serial device %1: %2 (%3)")
        .arg(device, why, port.errorString());
}

}  // namespace

SerialTransport::SerialTransport(const LinkContext &context, QObject *parent)
    : QObject(parent), context_(context), trace_(context.trace)
{
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &SerialTransport::retry);
}

SerialTransport::~SerialTransport() { close(); }

bool SerialTransport::open(const QString &device, const LineSettings &line, QString *error)
{
    device_ = device;
    line_ = line;
    return openPort(error);
}

bool SerialTransport::openPort(QString *error)
{
    const QString &device = device_;
    const LineSettings &line = line_;
    port_.setPortName(device);
    port_.clearError();
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = openFailure(device, port_);
        return false;
    }
    QStringList refused;
    if (!port_.setBaudRate(line.baudRate))
        refused << QString::fromLatin1("%1 baud").arg(line.baudRate);
    if (!port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)))
        refused << QString::fromLatin1("%1 data bits").arg(line.dataBits);
    if (!port_.setParity(parityOf(line.parity)))
        refused << QString::fromLatin1("%1 parity").arg(parityName(line.parity));
    if (!port_.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        refused << QString::fromLatin1("%1 stop bits").arg(line.stopBits);
    if (!port_.setFlowControl(QSerialPort::NoFlowControl))
        refused << QString::fromLatin1("no flow control");
    if (!refused.isEmpty()) {
        const QString what = refused.join(QString::fromLatin1(", "));
        // A pty has no line to set up; some kernels refuse parity or 7 data
        // bits on it. The bytes pass all the same, so a pty is served.
        if (!isPseudoTerminal(static_cast<int>(port_.handle()))) {
            *error = QString::fromLatin1("cannot set %1 to %2: %3 refused (%4)")
                         .arg(device, lineSettingText(line), what, port_.errorString());
            port_.close();
            return false;
        }
        trace_.event(QString::fromLatin1("serial %1 is a pseudo-terminal that refuses %2; it "
                                         "carries the bytes as they are")
                         .arg(device, what));
        port_.clearError();
    }
    link_ = new Link(&port_, QString::fromLatin1("serial %1").arg(device), context_, this);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialTransport::portError);
    return true;
}

void SerialTransport::close()
{
    retryTimer_.stop();
    dropPort(false);
}

void SerialTransport::dropPort(bool deviceGone)
{
    if (link_ != nullptr) {
        port_.disconnect(this);
        port_.disconnect(link_);
        link_->finish();
        // The port reports an error from inside a write or flush of the
        // link's, with the link's code still on the stack: it goes once that
        // has returned.
        if (deviceGone)
            link_->deleteLater();
        else
            delete link_;
        link_ = nullptr;
    }
    if (port_.isOpen()) {
        if (!deviceGone)
            port_.flush();
        port_.close();
    }
}

// Tries are not traced: an outage is told once when it starts and once
// when it ends, however long it lasts.
void SerialTransport::retry()
{
    QString error;
    ++tries_;
    if (!openPort(&error)) {
        retryDelayMs_ = qMin(2 * retryDelayMs_, static_cast<int>(MAX_RETRY_MS));
        retryTimer_.start(retryDelayMs_);
        return;
    }
    trace_.event(QString::fromLatin1("serial %1: the device is back after %2 s (%3 tries); "
                                     "serving it again at %4")
                     .arg(device_)
                     .arg(static_cast<double>(outage_.elapsed()) / 1000.0, 0, 'f', 1)
                     .arg(tries_)
                     .arg(lineSettingText(line_)));
}

void SerialTransport::portError(QSerialPort::SerialPortError code)
{
    if (code == QSerialPort::NoError || code == QSerialPort::TimeoutError)
        return;
    switch (code) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
    case QSerialPort::PermissionError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::NotOpenError: {
        // The device is gone (unplugged, or the far end of a pty closed):
        // nothing more will come from it until it is opened afresh.
        // Qt's error text here is often a stale errno ("Invalid argument"
        // for a pty whose far end closed): what happened is said instead.
        const char *reason = code == QSerialPort::ReadError    ? "reading from it failed"
                             : code == QSerialPort::WriteError ? "writing to it failed"
                             : code == QSerialPort::PermissionError ? "access to it was lost"
                             : code == QSerialPort::NotOpenError    ? "it was closed"
                                                                    : "it was removed";
        dropPort(true);
        trace_.event(QString::fromLatin1("serial %1: the device went away (%2); opening it again "
                                         "after %3 s, then at doubling intervals up to every %4 s")
                         .arg(device_, QString::fromLatin1(reason))
                         .arg(static_cast<double>(FIRST_RETRY_MS) / 1000.0)
                         .arg(MAX_RETRY_MS / 1000));
        outage_.start();
        tries_ = 0;
        retryDelayMs_ = FIRST_RETRY_MS;
        retryTimer_.start(retryDelayMs_);
        return;
    }
    default:
        trace_.event(QString::fromLatin1("serial %1: %2").arg(device_, port_.errorString()));
        port_.clearError();
        return;
    }
}
