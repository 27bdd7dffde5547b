// The line to the station: a serial device or a TCP connection, opened with
// the command line's settings and used synchronously, a request at a time.
#ifndef MAS_POLL_LINE_H
#define MAS_POLL_LINE_H

#include "poll_options.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>

class Line {
public:
    // Qt holds at most this much of what the station sent and was not read
    // yet; the rest waits in the system's buffers (and TCP slows the sender).
    static constexpr qint64 READ_BUFFER = 16 * 1024;

    explicit Line(const PollOptions &options) : options_(options)
    {
        serial_.setReadBufferSize(READ_BUFFER);
        socket_.setReadBufferSize(READ_BUFFER);
    }
    ~Line() { close(); }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // On failure, the exit status (EXIT_CANNOT_OPEN, EXIT_IN_USE) and a message.
    bool open(int *status, QString *error);
    bool isOpen() const;
    void close();
    QString name() const;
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
    bool openSerial(int *status, QString *error);
    bool openTcp(int *status, QString *error);

    const PollOptions &options_;
    QSerialPort serial_;
    QTcpSocket socket_;
    QString notice_;
};

#endif  // MAS_POLL_LINE_H
