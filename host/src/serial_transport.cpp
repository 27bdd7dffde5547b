#include "serial_transport.h"

#include "common/rs485.h"
#include "common/serial_line.h"
#include "controlling_terminal.h"
#include "trace.h"

SerialTransport::SerialTransport(const LinkContext &context, QObject *parent)
    : QObject(parent), context_(context), trace_(context.trace)
{
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &SerialTransport::retry);
}

SerialTransport::~SerialTransport() { close(); }

bool SerialTransport::open(const QString &device, const LineSettings &line,
                           const Rs485Settings &rs485, QString *error)
{
    device_ = device;
    line_ = line;
    rs485_ = rs485;
    if (!openPort(error))
        return false;
    started_ = true;
    return true;
}

QString SerialTransport::settingsText() const
{
    QString text = lineSettingText(line_);
    if (rs485_.enabled) {
        text += QStringLiteral(", ") + rs485Text(rs485InForce_);
        const QString changes = rs485Changes(rs485_, rs485InForce_);
        if (!changes.isEmpty())
            text += QStringLiteral(" (%1)").arg(changes);
    }
    return text;
}

bool SerialTransport::openPort(QString *error)
{
    const QString &device = device_;
    const LineSettings &line = line_;
    // Someone's terminal is looked at before it is opened: opening sets it
    // up (raw, the line's speed), which would take it from its user.
    auto refuseTerminal = [&](const QString &held) {
        heldTerminal_ = held;
        *error = QStringLiteral("cannot open the serial device %1: %2, someone's terminal and "
                                "not a free line; it is left alone")
                     .arg(device, held);
        return false;
    };
    heldTerminal_.clear();
    const QString held = controllingSessionText(device);
    if (!held.isEmpty())
        return refuseTerminal(held);
    port_.setPortName(device);
    port_.clearError();
    // QSerialPort takes the device exclusively (TIOCEXCL) and locks its
    // name, so that no other program opens it while it is served.
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open the serial device %1: %2")
                     .arg(device, serialOpenFailure(device, port_));
        return false;
    }
    // The path may lead elsewhere by the time it is opened: the device
    // opened is looked at again, and let go with its settings restored.
    const QString heldNow = controllingSessionTextOf(static_cast<int>(port_.handle()), device);
    if (!heldNow.isEmpty()) {
        port_.close();
        return refuseTerminal(heldNow);
    }
    const QStringList refused = setUpSerialLine(&port_, line);
    if (!refused.isEmpty()) {
        const QString what = refused.join(QStringLiteral(", "));
        // A pty has no line to set up: it is served all the same.
        if (!isPseudoTerminal(port_)) {
            *error = QStringLiteral("cannot set %1 to %2: %3 refused (%4)")
                         .arg(device, lineSettingText(line), what, port_.errorString());
            port_.close();
            return false;
        }
        const QString notice = QStringLiteral("serial %1 is a pseudo-terminal that refuses %2; "
                                              "it carries the bytes as they are")
                                   .arg(device, what);
        // At start it is told with the settings in force, after them.
        if (started_)
            trace_.event(notice);
        else
            startNotice_ = notice;
        port_.clearError();
    }
    QString why;
    if (rs485_.enabled
        && !setUpRs485(static_cast<int>(port_.handle()), rs485_, &rs485InForce_, &why)) {
        *error = QStringLiteral("cannot put the serial device %1 into RS-485 mode "
                                "(--rs485): %2")
                     .arg(device, why);
        port_.close();
        return false;
    }
    link_ = new Link(portDevice_, QStringLiteral("serial %1").arg(device), context_, this);
    link_->setUnsentBound(MAX_UNSENT, Link::WhenUntaken::DropReplies);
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
        link_->finish();  // which takes its read handler off the port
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

// The loss of the device and its return are told on standard error as well
// as in the output: a user who runs with --quiet, or watches only the errors,
// learns that the line is not served.
void SerialTransport::tell(const QString &text)
{
    trace_.event(text);
    printError(text);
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
        // A terminal found in use is told, once an outage, as the reason
        // the device is not served although it is there.
        if (!heldTerminal_.isEmpty() && heldTerminal_ != toldHeldTerminal_) {
            toldHeldTerminal_ = heldTerminal_;
            tell(QStringLiteral("serial %1: %2, someone's terminal: it is not taken; trying "
                                "again up to every %3 s")
                     .arg(device_, heldTerminal_)
                     .arg(MAX_RETRY_MS / 1000));
        }
        return;
    }
    tell(QStringLiteral("serial %1: the device is back after %2 s (%3 tries); serving it "
                        "again at %4")
             .arg(device_)
             .arg(static_cast<double>(outage_.elapsed()) / 1000.0, 0, 'f', 1)
             .arg(tries_)
             .arg(settingsText()));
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
        const char *reason = code == QSerialPort::ReadError ? "reading from it failed"
            : code == QSerialPort::WriteError               ? "writing to it failed"
            : code == QSerialPort::PermissionError          ? "access to it was lost"
            : code == QSerialPort::NotOpenError             ? "it was closed"
                                                            : "it was removed";
        dropPort(true);
        tell(QStringLiteral("serial %1: the device went away (%2); opening it again after "
                            "%3 s, then at doubling intervals up to every %4 s")
                 .arg(device_, QString::fromLatin1(reason))
                 .arg(static_cast<double>(FIRST_RETRY_MS) / 1000.0)
                 .arg(MAX_RETRY_MS / 1000));
        outage_.start();
        tries_ = 0;
        toldHeldTerminal_.clear();
        retryDelayMs_ = FIRST_RETRY_MS;
        retryTimer_.start(retryDelayMs_);
        return;
    }
    default:
        trace_.event(QStringLiteral("serial %1: %2").arg(device_, port_.errorString()));
        port_.clearError();
        return;
    }
}
