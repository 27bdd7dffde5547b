// The serial line: one port, one Link. A device that cannot be opened or
// set up is reported with its name; one that fails later (unplugged, the
// other end of a pty gone) ends the program through failed().
#ifndef MAS_HOST_SERIAL_TRANSPORT_H
#define MAS_HOST_SERIAL_TRANSPORT_H

#include "link.h"
#include "options.h"

#include <QObject>
#include <QSerialPort>

class SerialTransport : public QObject {
    Q_OBJECT

public:
    SerialTransport(Panel &panel, Counters &counters, const Trace &trace,
                    const FramingLimits &limits, const QElapsedTimer &clock,
                    QObject *parent = nullptr);
    ~SerialTransport() override;

    bool open(const QString &device, const LineSettings &line, QString *error);
    void close();

signals:
    void failed(const QString &message);

private slots:
    void portError(QSerialPort::SerialPortError code);

private:
    Panel &panel_;
    Counters &counters_;
    const Trace &trace_;
    const FramingLimits limits_;
    const QElapsedTimer &clock_;
    QSerialPort port_;
    Link *link_ = nullptr;
};

#endif  // MAS_HOST_SERIAL_TRANSPORT_H
