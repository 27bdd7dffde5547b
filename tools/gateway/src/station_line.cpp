/*
 * Keeps one line to a station open and runs one request at a time on it, all from event loop
 * signals and timers. open() leads to connected() or lost(), and lost() schedules the next open(),
 * so the line goes on trying. exchange() stores the callback and writes the frame; readReply(),
 * the timeout or a loss then ends it through finish(). That callback doubles as the busy mark, so
 * an exchange is under way exactly while it is set.
 */
#include "station_line.h"

#include "common/line.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr int FIRST_RETRY_MS = 500;
constexpr int LAST_RETRY_MS = 5000;
// A connection may take longer than a reply; a refused one fails at once.
constexpr int MIN_CONNECT_MS = 3000;
// Qt holds at most this much of what the station sent; the rest waits in
// the system's buffers.
constexpr qint64 READ_BUFFER = 16 * 1024;

}  // namespace

StationLine::StationLine(const LineTarget &target, int timeoutMs, std::function<void()> changed,
                         std::function<void(const QString &)> event)
    : target_(target), timeoutMs_(timeoutMs), changed_(std::move(changed)), event_(std::move(event))
{
    serial_.setReadBufferSize(READ_BUFFER);
    socket_.setReadBufferSize(READ_BUFFER);
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, [this]() { open(); });
    timeout_.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent; the reply timeout should not be.
    timeout_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout_, &QTimer::timeout, [this]() {
        // One timer serves both connecting and awaiting a reply; the state tells which wait has
        // run out.
        if (state_ == LineState::Connecting) {
            socket_.abort();
            lost(QStringLiteral("no answer within %1 ms").arg(timeoutMs_));
        } else {
            finish(LineOutcome::Timeout);
        }
    });
    QObject::connect(&serial_, &QSerialPort::readyRead, [this]() { readReply(); });
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this]() { readReply(); });
    QObject::connect(&serial_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
        // A device unplugged, or the far end of a pty closed; Qt's own text
        // for these is often just "Unknown error".
        if (state_ == LineState::Up
            && (e == QSerialPort::ResourceError || e == QSerialPort::ReadError
                || e == QSerialPort::WriteError))
            lost(QStringLiteral("the device went away or stopped working"));
    });
    QObject::connect(&socket_, &QTcpSocket::connected, [this]() { connected(); });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
        // lost() sets Down before it drops the socket, so an error that follows is not handled as
        // a second loss.
        if (state_ == LineState::Down)
            return;
        const QString why = e == QAbstractSocket::ConnectionRefusedError
            ? QStringLiteral("connection refused (nothing listens there)")
            : e == QAbstractSocket::RemoteHostClosedError
            ? QStringLiteral("the slave closed the connection")
            : socket_.errorString();
        lost(why);
    });
}

QIODevice *StationLine::device()
{
    if (target_.isTcp())
        return &socket_;
    return &serial_;
}

void StationLine::open()
{
    if (target_.isTcp()) {
        state_ = LineState::Connecting;
        // Drops what is left of an earlier connection, so that connectToHost starts from an
        // unconnected socket.
        socket_.abort();
        socket_.connectToHost(target_.host, static_cast<quint16>(target_.port));
        timeout_.start(std::max(MIN_CONNECT_MS, timeoutMs_));
        changed_();
        return;
    }
    openSerial();
}

void StationLine::openSerial()
{
    OpenFailure failure = OpenFailure::CannotOpen;
    QString error;
    QString notice;
    if (!openSerialLine(&serial_, target_, &failure, &error, &notice)) {
        lost(error);
        return;
    }
    if (!notice.isEmpty())
        event_(QStringLiteral("%1: %2").arg(target_.device, notice));
    connected();
}

void StationLine::connected()
{
    // Left running, the connect timer would later fire in state Up and end an exchange as timed
    // out.
    timeout_.stop();
    if (target_.isTcp())
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    state_ = LineState::Up;
    // After a success the next loss is retried at once, and its reason is told even if it is the
    // same as before.
    retryMs_ = 0;
    lastFailure_.clear();
    event_(QStringLiteral("line to %1 open").arg(name()));
    changed_();
}

void StationLine::lost(const QString &why)
{
    // Taken before the state changes, since the log tells a lost line from one that never opened.
    // The state is Down before finish() runs, so the callback already sees the line as gone.
    const bool wasUp = state_ == LineState::Up;
    state_ = LineState::Down;
    if (target_.isTcp())
        socket_.abort();
    else if (serial_.isOpen())
        serial_.close();
    if (wasUp || why != lastFailure_)
        event_(QStringLiteral("line to %1 %2: %3; requests are answered with exception 10 "
                              "(gateway path unavailable) until it is back")
                   .arg(name(), wasUp ? QStringLiteral("lost") : QStringLiteral("not open"), why));
    lastFailure_ = why;
    if (done_)
        finish(LineOutcome::Lost);
    retryLater();
    changed_();
}

void StationLine::retryLater()
{
    // A slave that closes an idle connection (the host program does after
    // its idle timeout) is connected to again at once.
    retry_.start(retryMs_);
    // The delays run 0, 500, 1000, 2000, 4000, then 5000 ms, as 2 * 4000 is cut to LAST_RETRY_MS.
    retryMs_ = retryMs_ == 0 ? FIRST_RETRY_MS : std::min(2 * retryMs_, LAST_RETRY_MS);
}

void StationLine::exchange(const QByteArray &frame, bool awaitReply,
                           std::function<void(const LineResult &)> done)
{
    QIODevice *d = device();
    // A late reply to an earlier request must not pass for this one's.
    d->readAll();
    assembler_.reset();
    result_ = LineResult();
    done_ = std::move(done);
    clock_.start();
    // A short write counts as a failure too: the station would wait for the rest of the frame.
    const bool written = d->write(frame) == frame.size();
    if (target_.isTcp())
        socket_.flush();
    else
        serial_.flush();
    if (!written) {
        // The zero timer puts the callback off until the event loop runs again, after exchange()
        // has returned.
        QTimer::singleShot(
            0, [this]() { lost(QStringLiteral("cannot send: %1").arg(device()->errorString())); });
        return;
    }
    if (!awaitReply) {
        QTimer::singleShot(0, [this]() { finish(LineOutcome::Sent); });
        return;
    }
    timeout_.start(timeoutMs_);
}

void StationLine::readReply()
{
    const QByteArray bytes = device()->readAll();
    if (!done_ || bytes.isEmpty())
        return;  // nothing asked: a late reply, set aside
    // receivedBytes counts everything that came, while received stops growing at
    // TRACE_EXCERPT_BYTES.
    result_.receivedBytes += bytes.size();
    if (result_.received.size() < TRACE_EXCERPT_BYTES)
        result_.received += bytes.left(TRACE_EXCERPT_BYTES - result_.received.size());
    if (assembler_.feed(bytes))
        finish(LineOutcome::Frame);
}

void StationLine::finish(LineOutcome outcome)
{
    // The connect timer is not stopped by a refused connection, so it can fire while the line is
    // Down with nothing asked; that ends here.
    if (!done_)
        return;
    timeout_.stop();
    result_.outcome = outcome;
    result_.lineNs = clock_.nsecsElapsed();
    if (outcome == LineOutcome::Frame)
        result_.frame = assembler_.frame();
    // done_ is emptied before the call, so the line is no longer busy and the callback may start
    // the next exchange. The explicit nullptr is needed because a moved-from std::function is not
    // sure to be empty. result_ goes out by reference and exchange() resets it, so a callback
    // reads it before asking again.
    std::function<void(const LineResult &)> done = std::move(done_);
    done_ = nullptr;
    done(result_);
}
