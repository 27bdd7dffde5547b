// The line to the station: a serial device or a TCP connection, opened with
// the target's settings and used synchronously, a request at a time, by the
// poll tool and the gateway.
#ifndef MAS_COMMON_LINE_H
#define MAS_COMMON_LINE_H

#include "common/line_target.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>

// Why a line did not open.
enum class OpenFailure {
    CannotOpen,  // no such device, no permission, connection refused, refused settings
    InUse        // the serial device is held by another program
};

// Opens port on target's serial device and sets it up with target's
// settings, RS-485 mode included. On failure the port is closed, and why is
// in *failure and in words in *error; *notice tells what the device took
// otherwise than asked (the settings a pseudo-terminal refuses, RS-485
// delays its driver shortened), empty when it took it all. Line opens its serial device with it, and so does a program
// that serves its line from its event loop (the gateway).
bool openSerialLine(QSerialPort *port, const LineTarget &target, OpenFailure *failure,
                    QString *error, QString *notice);

class Line {
public:
    // Qt holds at most this much of what the station sent and was not read
    // yet; the rest waits in the system's buffers (and TCP slows the sender).
    static constexpr qint64 READ_BUFFER = 16 * 1024;

    // timeoutSeconds: the reply timeout, which sets how long a connection
    // and a send may take.
    Line(const LineTarget &target, double timeoutSeconds)
        : target_(target), timeoutSeconds_(timeoutSeconds)
    {
        serial_.setReadBufferSize(READ_BUFFER);
        socket_.setReadBufferSize(READ_BUFFER);
    }
    ~Line() { close(); }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // On failure, why in *failure and in words in *error.
    bool open(OpenFailure *failure, QString *error);
    bool isOpen() const;
    void close();
    QString name() const { return target_.name(); }
    const LineTarget &target() const { return target_; }
    // What the device took otherwise than asked (RS-485 delays its driver
    // shortened), in words; empty when all was taken.
    const QString &notice() const { return notice_; }

    bool send(const QByteArray &bytes, QString *error);
    // What has arrived, without waiting.
    QByteArray takeAvailable();
    // Waits up to ms for bytes and returns what arrived (may be empty);
    // *closed tells that the connection or the device went away.
    QByteArray wait(int ms, bool *closed);

private:
    QIODevice *device();
    // Why the line failed, in words an engineer can act on.
    QString failureText();
    bool openSerial(OpenFailure *failure, QString *error);
    bool openTcp(OpenFailure *failure, QString *error);

    const LineTarget target_;
    const double timeoutSeconds_;
    QSerialPort serial_;
    QTcpSocket socket_;
    QString notice_;
};

#endif  // MAS_COMMON_LINE_H
