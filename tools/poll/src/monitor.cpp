/*
 * Watches the traffic between a master and its slaves and sends no request of its own: it reads a
 * serial line, or stands as a relay between TCP masters and a slave. Bytes are cut into frames for
 * each link, frames are paired into exchanges, and finished exchanges are printed, counted and
 * added to the CSV file. Both ways of watching run in an event loop with a short timer, which
 * settles requests left unanswered and looks at the stop flag. Links are finished before the
 * summary is printed, so that it includes what was still pending.
 */
#include "monitor.h"

#include "common/frame_capture.h"
#include "common/serial_line.h"
#include "common/text.h"
#include "csv_file.h"
#include "monitor_pairing.h"
#include "poll_output.h"
#include "poll_status.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <list>
#include <memory>

namespace {

// How often a stop signal and the requests that wait out their timeout are
// looked at.
constexpr int TICK_MS = 50;

// What every watched link shares: the output, the CSV file, the summary,
// the clock and the tap.
class Watch {
public:
    // Holds references to the options and the tap, which must outlive it. The CSV pointer may be
    // null and is not owned.
    Watch(const PollOptions &options, const MonitorFrameTap &tap, CsvFile *csv)
        : options_(options), tap_(tap), csv_(csv)
    {
        clock_.start();
    }

    // Milliseconds since this object was made, not the time of day. Frames, noise and ticks are
    // all stamped on this one scale, so the pairing can compare them.
    double nowMs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
    const PollOptions &options() const { return options_; }
    MonitorSummary &summary() { return summary_; }

    void frameSeen(FrameDirection direction, const QByteArray &bytes, const QString &link)
    {
        if (options_.trace)
            writeText(stdout,
                      QStringLiteral("%1 %2 %3 %4\n")
                          .arg(traceStamp(), link,
                               latin1(direction == FrameDirection::ToSlave ? "request" : "reply"),
                               quotedBytes(bytes)));
        // The tap is empty when no capture is wanted.
        if (tap_)
            tap_(direction, FrameCapture::nowUs(), bytes, link);
    }

    void print(const QVector<MonitorExchange> &done)
    {
        for (const MonitorExchange &exchange : done) {
            summary_.add(exchange);
            writeText(stdout, exchange.line() + QLatin1Char('\n'));
            if (csv_ != nullptr && csv_->isOpen()) {
                QString error;
                // A failed write costs only these rows: the exchange is already counted and
                // printed, and watching goes on.
                if (!csv_->write(exchangeRows(exchange, options_), &error))
                    writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
            }
        }
    }

private:
    const PollOptions &options_;
    const MonitorFrameTap &tap_;
    CsvFile *csv_;
    QElapsedTimer clock_;
    MonitorSummary summary_;
};

// One link watched: the frames of each side and their pairing.
class WatchedLink {
public:
    // The timeout is given in seconds and turned into the milliseconds of nowMs(): 0.5 becomes
    // 500.
    WatchedLink(Watch &watch, const QString &name)
        : watch_(watch), name_(name),
          pairing_(watch.options().timeoutSeconds * 1000, wordsOf(watch))
    {
    }

    // A read can hold part of a frame or several of them. Each side of a relayed connection has
    // its own splitter, since half a request must not be joined to bytes of a reply. A shared
    // serial line, where the sender is unknown, goes through the master's splitter alone.
    void bytes(const QByteArray &bytes, MonitorPairing::From from)
    {
        FrameSplitter &splitter = from == MonitorPairing::From::Slave ? slaveSide_ : masterSide_;
        QVector<FrameSplitter::Piece> pieces;
        splitter.feed(bytes, &pieces);
        take(pieces, from);
    }

    // Needed even when no bytes arrive: a request without a reply can only be reported because
    // time passes.
    void tick()
    {
        QVector<MonitorExchange> done;
        pairing_.tick(watch_.nowMs(), &done);
        watch_.print(done);
    }

    // Takes what the splitters still hold, the master's side first so that a last request comes
    // before its reply, and only then has the pairing close what is open.
    void finish()
    {
        QVector<FrameSplitter::Piece> pieces;
        masterSide_.flush(&pieces);
        take(pieces, MonitorPairing::From::Master);
        // Emptied so that the master's pieces are not taken a second time as the slave's.
        pieces.clear();
        slaveSide_.flush(&pieces);
        take(pieces, MonitorPairing::From::Slave);
        QVector<MonitorExchange> done;
        pairing_.finish(&done);
        watch_.print(done);
    }

private:
    static WordsFormat wordsOf(const Watch &watch)
    {
        WordsFormat format;
        format.format = watch.options().format;
        format.lowWordFirst = watch.options().lowWordFirst;
        return format;
    }

    void take(const QVector<FrameSplitter::Piece> &pieces, MonitorPairing::From from)
    {
        QVector<MonitorExchange> done;
        for (const FrameSplitter::Piece &piece : pieces) {
            if (!piece.isFrame) {
                // Bytes that form no frame go to the pairing alone; they are neither traced nor
                // handed to the tap.
                pairing_.noise(piece.bytes, piece.size, watch_.nowMs());
                continue;
            }
            const SeenAs seen = pairing_.frame(piece.bytes, from, watch_.nowMs(),
                                               QDateTime::currentDateTime(), &done);
            // On a relay the side the bytes came from settles the direction. On a shared line the
            // pairing's judgement does, and whatever it does not see as a request is shown as a
            // reply.
            const bool request = from == MonitorPairing::From::Unknown
                ? seen == SeenAs::Request
                : from == MonitorPairing::From::Master;
            watch_.frameSeen(request ? FrameDirection::ToSlave : FrameDirection::ToMaster,
                             piece.bytes, name_);
        }
        // Printed after the loop, so the trace lines of the frames come before the exchange they
        // complete.
        watch_.print(done);
    }

    Watch &watch_;
    const QString name_;
    MonitorPairing pairing_;
    FrameSplitter masterSide_;  // the master's side, or the whole of a shared line
    FrameSplitter slaveSide_;
};

void fail(const QString &text)
{
    writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(text));
}

// A serial line, opened read-only.
int watchSerial(const PollOptions &options, Watch &watch, const volatile std::sig_atomic_t &stop)
{
    const QString device = options.target.device;
    QSerialPort port;
    port.setPortName(device);
    port.setReadBufferSize(Line::READ_BUFFER);
    // Opened for reading only, so the watcher cannot put anything on the line.
    if (!port.open(QIODevice::ReadOnly)) {
        SerialOpenFault fault = SerialOpenFault::Other;
        fail(QStringLiteral("cannot open %1: %2")
                 .arg(device, serialOpenFailure(device, port, &fault)));
        return fault == SerialOpenFault::InUse ? EXIT_IN_USE : EXIT_CANNOT_OPEN;
    }
    LineSettings line;
    line.baudRate = options.target.serial.baudRate;
    line.dataBits = options.target.serial.dataBits;
    line.parity = options.target.serial.parity;
    line.stopBits = options.target.serial.stopBits;
    const QStringList refused = setUpSerialLine(&port, line);
    // As when polling, a pseudo-terminal may refuse line settings that mean nothing to it. On a
    // real port a wrong setting would garble every frame, so the watch is not started.
    if (!refused.isEmpty() && !isPseudoTerminal(port)) {
        fail(QStringLiteral("cannot set %1 to %2: %3 refused (%4)")
                 .arg(device, lineSettingText(line), refused.join(QStringLiteral(", ")),
                      port.errorString()));
        return EXIT_CANNOT_OPEN;
    }
    port.clearError();
    writeText(stderr,
              QStringLiteral("modbus-ascii-poll: watching %1 (%2), read-only\n")
                  .arg(device, lineSettingText(line)));
    WatchedLink link(watch, QStringLiteral("serial %1").arg(device));
    QEventLoop loop;
    int status = EXIT_OK;
    // The handlers refer to local variables of this function, which holds because they run inside
    // loop.exec() below.
    QObject::connect(&port, &QSerialPort::readyRead,
                     [&] { link.bytes(port.readAll(), MonitorPairing::From::Unknown); });
    QObject::connect(&port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) {
        // Only these two errors mean that nothing more can be read; others leave the watch
        // running.
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
            return;
        fail(QStringLiteral("%1: the device went away (%2)").arg(device, port.errorString()));
        // Set before the loop is left, because it is what the function returns. A stop by signal
        // leaves it at EXIT_OK.
        status = EXIT_LINE_LOST;
        loop.quit();
    });
    QTimer ticker;
    // The signal handler only changes a flag and cannot end the event loop, so the timer looks at
    // the flag: a stop takes effect within about 50 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        link.tick();
        if (stop != 0)
            loop.quit();
    });
    ticker.start(TICK_MS);
    loop.exec();
    // Bytes may still wait in the port when the loop ends. They are taken before finish(), which
    // closes whatever request is open.
    link.bytes(port.readAll(), MonitorPairing::From::Unknown);
    link.finish();
    return status;
}

// A master's connection to the relay and the relay's to the slave.
struct RelayedConnection {
    RelayedConnection(Watch &watch, QTcpSocket *masterSocket, const QString &name)
        : master(masterSocket), link(watch, name)
    {
    }
    // Takes over the socket the server handed out, so it is deleted together with this entry.
    std::unique_ptr<QTcpSocket> master;
    QTcpSocket slave;
    WatchedLink link;
    bool masterGone = false;  // its close waits for the slave's connection
    // Set when the link's last frames are settled; it keeps them from being settled twice, since
    // several handlers can end a connection.
    bool finished = false;
};

// Each side's bytes are read only while the other side has taken most of
// what it was given: a side that reads slowly holds the sender up through
// TCP's own flow control, and the relay's memory stays bounded.
constexpr qint64 RELAY_READ_BUFFER = 64 * 1024;
// Looked at before each read, so through pass() at most one more read can go on top: just under
// 256 KiB waiting plus 64 KiB read stays below 320 KiB.
constexpr qint64 RELAY_MAX_PENDING = 256 * 1024;

// Moves bytes from one side to the other and shows the link the same bytes. It stops at the limit
// without waiting; the handlers of bytesWritten call it again once the receiver has taken some.
void pass(QTcpSocket *from, QTcpSocket *to, WatchedLink &link, MonitorPairing::From side)
{
    // Until the other side is connected the bytes stay in the sender's socket, whose limited read
    // buffer then holds the sender up. The connected handler fetches them.
    if (to->state() != QAbstractSocket::ConnectedState)
        return;
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < RELAY_MAX_PENDING) {
        const QByteArray bytes = from->read(RELAY_READ_BUFFER);
        to->write(bytes);
        link.bytes(bytes, side);
    }
}

int watchRelay(const PollOptions &options, Watch &watch, const volatile std::sig_atomic_t &stop)
{
    QTcpServer server;
    QHostAddress address;
    // Takes a literal address only; a host name is refused here as a wrong option.
    if (!address.setAddress(options.listenHost)) {
        fail(QStringLiteral("--listen %1: not an IP address").arg(options.listenHost));
        return EXIT_BAD_OPTIONS;
    }
    if (!server.listen(address, static_cast<quint16>(options.listenPort))) {
        fail(QStringLiteral("cannot listen on %1:%2: %3")
                 .arg(options.listenHost)
                 .arg(options.listenPort)
                 .arg(server.errorString()));
        return EXIT_CANNOT_OPEN;
    }
    // The port in use, for a listen on port 0 as well.
    writeText(stderr,
              QStringLiteral("modbus-ascii-poll: relaying %1:%2 to %3\n")
                  .arg(server.serverAddress().toString())
                  .arg(server.serverPort())
                  .arg(options.target.name()));
    // A list, because the handlers below keep references to their entry, and entries must not move
    // when others are added or removed.
    std::list<RelayedConnection> connections;
    // Called from each handler that ends a connection and once more after the loop; only the first
    // call for a connection has an effect.
    const auto finish = [](RelayedConnection &c) {
        if (c.finished)
            return;
        c.finished = true;
        c.link.finish();
    };
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so all of them are fetched.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            const QString name = QStringLiteral("tcp %1:%2 -> %3")
                                     .arg(socket->peerAddress().toString())
                                     .arg(socket->peerPort())
                                     .arg(options.target.name());
            connections.emplace_back(watch, socket, name);
            RelayedConnection &c = connections.back();
            QTcpSocket *master = c.master.get();
            QTcpSocket *slave = &c.slave;
            master->setReadBufferSize(RELAY_READ_BUFFER);
            slave->setReadBufferSize(RELAY_READ_BUFFER);
            const auto toSlave = [&c, master, slave] {
                pass(master, slave, c.link, MonitorPairing::From::Master);
            };
            const auto toMaster = [&c, master, slave] {
                pass(slave, master, c.link, MonitorPairing::From::Slave);
            };
            QObject::connect(master, &QTcpSocket::readyRead, toSlave);
            // Needed beside readyRead: when pass() stopped at the limit, the bytes already
            // buffered raise no new readyRead, and without this call they would stay there.
            QObject::connect(slave, &QTcpSocket::bytesWritten, toSlave);
            QObject::connect(slave, &QTcpSocket::readyRead, toMaster);
            QObject::connect(master, &QTcpSocket::bytesWritten, toMaster);
            // Either side's close is passed on once what it sent is passed
            // on (disconnectFromHost closes after the bytes queued).
            QObject::connect(slave, &QTcpSocket::connected, [&c, master, slave, toSlave, finish] {
                // Passes on what the master sent while the connection to the slave was still being
                // made.
                toSlave();
                // The master sent its bytes and left before the slave was connected. The rest is
                // queued without regard to the limit, since the connection is to be closed and no
                // later call would fetch it.
                if (c.masterGone) {
                    const QByteArray bytes = master->readAll();
                    slave->write(bytes);
                    c.link.bytes(bytes, MonitorPairing::From::Master);
                    slave->disconnectFromHost();
                    finish(c);
                }
            });
            QObject::connect(slave, &QTcpSocket::disconnected, [&c, master, slave, finish] {
                // Read before the master's side is closed, so the slave's last reply still reaches
                // it and the link.
                const QByteArray bytes = slave->readAll();
                master->write(bytes);
                c.link.bytes(bytes, MonitorPairing::From::Slave);
                master->disconnectFromHost();
                finish(c);
            });
            QObject::connect(
                slave, &QTcpSocket::errorOccurred,
                [&c, master, slave, &options, finish](QAbstractSocket::SocketError error) {
                    // The slave's close, and what the relay does after it:
                    // disconnected tells them.
                    if (error == QAbstractSocket::RemoteHostClosedError || c.finished)
                        return;
                    fail(QStringLiteral("relay to %1: %2")
                             .arg(options.target.name(), slave->errorString()));
                    // A connection that was never made raises no disconnected signal, so the
                    // master is dropped here. Otherwise it would wait on a relay with no slave
                    // behind it.
                    master->abort();
                    finish(c);
                });
            QObject::connect(master, &QTcpSocket::disconnected, [&c, master, slave, finish] {
                if (slave->state() != QAbstractSocket::ConnectedState) {
                    c.masterGone = true;  // passed on once the slave is connected
                    return;
                }
                const QByteArray bytes = master->readAll();
                slave->write(bytes);
                c.link.bytes(bytes, MonitorPairing::From::Master);
                slave->disconnectFromHost();
                finish(c);
            });
            // Started only after the handlers are in place, so no signal of the attempt can be
            // missed. It returns at once; the outcome comes through connected or errorOccurred.
            slave->connectToHost(options.target.host, static_cast<quint16>(options.target.port));
        }
    });
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (RelayedConnection &c : connections) {
            if (!c.finished)
                c.link.tick();
        }
        // Connections whose both sides have closed are let go.
        connections.remove_if([](const RelayedConnection &c) {
            // A socket that still has queued bytes to send is closing and not yet unconnected, so
            // its entry is kept until they are gone. Entries are removed here and not in the
            // handlers, which run inside a signal of the very socket that would be deleted.
            return c.finished && c.master->state() == QAbstractSocket::UnconnectedState
                && c.slave.state() == QAbstractSocket::UnconnectedState;
        });
        if (stop != 0)
            loop.quit();
    });
    ticker.start(TICK_MS);
    loop.exec();
    // Connections still open at the stop are settled too, so their pending requests reach the
    // output and the summary.
    for (RelayedConnection &c : connections)
        finish(c);
    return EXIT_OK;
}

}  // namespace

int runMonitor(const PollOptions &options, const volatile std::sig_atomic_t &stop,
               const MonitorFrameTap &tap)
{
    // Declared outside the condition because the Watch keeps a pointer to it for the whole run.
    // Without a CSV path it is simply never opened, and print() checks for that.
    CsvFile csv;
    if (!options.csvPath.isEmpty()) {
        QString error;
        if (!csv.open(options.csvPath, &error)) {
            fail(error);
            return EXIT_CANNOT_OPEN;
        }
    }
    Watch watch(options, tap, &csv);
    const int status = options.target.isTcp() ? watchRelay(options, watch, stop)
                                              : watchSerial(options, watch, stop);
    // Comes after the watching function has returned, when its links are finished. It is printed
    // after a failed start or a lost device as well.
    writeText(stdout, watch.summary().text());
    return status;
}
