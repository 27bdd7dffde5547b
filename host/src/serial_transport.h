// The serial line: one port, one Link. A device that cannot be opened or
// set up at start is reported with its name and ends the start. One that
// goes away later (unplugged, the other end of a pty gone) is reported once,
// on standard error as well as in the output;
// the rest of the program goes on serving, and the device is opened again
// when it is back: tried after FIRST_RETRY_MS, then at doubling intervals
// up to every MAX_RETRY_MS. What comes back at the device's path is taken
// (a USB adapter plugged in again, a link made anew to a new pty), except a
// terminal that is some session's controlling terminal: a lost pty's number
// may belong to someone's shell by then (controlling_terminal.h).
#ifndef MAS_HOST_SERIAL_TRANSPORT_H
#define MAS_HOST_SERIAL_TRANSPORT_H

#include "link.h"
#include "link_device.h"
#include "options.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

class SerialTransport : public QObject {
    Q_OBJECT

public:
    explicit SerialTransport(const LinkContext &context, QObject *parent = nullptr);
    ~SerialTransport() override;

    static constexpr int FIRST_RETRY_MS = 500;
    static constexpr int MAX_RETRY_MS = 5000;
    // Replies the master has not taken, beyond which its replies are dropped.
    static constexpr qint64 MAX_UNSENT = 64 * 1024;

    bool open(const QString &device, const LineSettings &line, const Rs485Settings &rs485,
              QString *error);
    void close();
    // The line in force: "9600 8N1", with ", RS-485: ..." in RS-485 mode.
    QString settingsText() const;
    // What the start's open found of note (a pty that refuses the line's
    // settings), for the start-up lines; empty when nothing.
    const QString &startNotice() const { return startNotice_; }

private:
    void portError(QSerialPort::SerialPortError code);
    bool openPort(QString *error);
    void dropPort(bool deviceGone);
    void retry();
    void tell(const QString &text);

    QString device_;
    LineSettings line_;
    Rs485Settings rs485_;
    Rs485Settings rs485InForce_;
    QTimer retryTimer_;
    int retryDelayMs_ = FIRST_RETRY_MS;
    QElapsedTimer outage_;
    int tries_ = 0;  // opening attempts in this outage
    // Why the last try did not open the device: someone's terminal at its
    // path ("/dev/pts/5 is the controlling terminal of session 4321
    // (bash)"), or empty; and the one told in this outage.
    QString heldTerminal_;
    QString toldHeldTerminal_;
    const LinkContext context_;
    const Trace &trace_;
    QSerialPort port_;
    PortDevice portDevice_{port_};
    Link *link_ = nullptr;
    bool started_ = false;  // open() succeeded once
    QString startNotice_;
};

#endif  // MAS_HOST_SERIAL_TRANSPORT_H
