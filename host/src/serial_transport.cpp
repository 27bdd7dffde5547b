#include "serial_transport.h"

#include "trace.h"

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

}  // namespace

SerialTransport::SerialTransport(Panel &panel, Counters &counters, const Trace &trace,
                                 const FramingLimits &limits, const QElapsedTimer &clock,
                                 QObject *parent)
    : QObject(parent), panel_(panel), counters_(counters), trace_(trace), limits_(limits),
      clock_(clock)
{
}

SerialTransport::~SerialTransport() { close(); }

bool SerialTransport::open(const QString &device, const LineSettings &line, QString *error)
{
    port_.setPortName(device);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = QString::fromLatin1("cannot open the serial device %1: %2")
                     .arg(device, port_.errorString());
        return false;
    }
    const bool set = port_.setBaudRate(line.baudRate)
        && port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits))
        && port_.setParity(parityOf(line.parity))
        && port_.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        *error = QString::fromLatin1("cannot set %1 to %2: %3")
                     .arg(device, lineSettingText(line), port_.errorString());
        port_.close();
        return false;
    }
    link_ = new Link(&port_, QString::fromLatin1("serial %1").arg(device), panel_, counters_,
                     trace_, limits_, clock_, this);
    connect(&port_, SIGNAL(errorOccurred(QSerialPort::SerialPortError)), this,
            SLOT(portError(QSerialPort::SerialPortError)));
    return true;
}

void SerialTransport::close()
{
    if (link_ != nullptr) {
        port_.disconnect(this);
        link_->finish();
        delete link_;
        link_ = nullptr;
    }
    if (port_.isOpen()) {
        port_.flush();
        port_.close();
    }
}

void SerialTransport::portError(QSerialPort::SerialPortError code)
{
    if (code == QSerialPort::NoError)
        return;
    const QString message = QString::fromLatin1("serial %1: %2")
                                .arg(port_.portName(), port_.errorString());
    if (code == QSerialPort::ResourceError || code == QSerialPort::PermissionError) {
        emit failed(message);
        return;
    }
    trace_.event(message);
    port_.clearError();
}
