/*
 * Carries requests from several Modbus TCP masters to the stations on one line, a single exchange
 * at a time. Bytes from a socket become requests in readInput and wait in that connection's queue;
 * serveNext picks the next connection in turn, send puts its front request on the line, and
 * lineDone turns the result into an answer, which frees a place in the queue and starts the cycle
 * again. The front request stays queued until its exchange is settled, so a connection with a
 * non-empty queue is never displaced or closed as idle. lineBusy_ and pausing_ hold back the next
 * exchange. Closing a connection destroys its Connection object, so a pointer must not be used
 * after a call that may close it.
 */
#include "gateway.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/modbus_names.h"
#include "common/text.h"

#include <QHostAddress>

#include <algorithm>

namespace {

// The idle timeout is checked this often: a connection is closed within
// this much of its time.
constexpr int IDLE_CHECK_MS = 1000;
// Qt holds at most this much of what a master sent and was not taken yet;
// the rest waits in the system's buffers, and TCP slows the master down.
constexpr qint64 CONNECTION_READ_BUFFER = 4 * MAX_MBAP_FRAME_BYTES;
// The PDU of a reply: the frame's bytes but the station.
constexpr int MAX_PDU_BYTES = MAX_MBAP_LENGTH - 1;
// Two hexadecimal characters make one byte, so half the characters is room enough for any reply
// within the limit.
constexpr int MAX_REPLY_BYTES = MAX_REPLY_CHARS / 2;

// Writes address and port for messages. An IPv4 peer that reached a dual-stack socket is reported
// by Qt as an IPv4-mapped IPv6 address; the conversion shows it in plain dotted form.
QString endpointName(const QHostAddress &address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QStringLiteral("%1:%2").arg(QHostAddress(v4).toString()).arg(port);
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
}

// Whether frame is a valid reply of station to function: a whole frame,
// hexadecimal, its LRC right, of that station and that function (or its
// exception), its PDU no longer than Modbus TCP carries. Nothing else of
// the reply is judged: the master does that. The PDU in *pdu; why not, in
// *why, and *tooLong for a valid frame too long to pass back, which no
// second try mends.
bool replyPdu(const QByteArray &frame, int station, int function, QByteArray *pdu, QString *why,
              bool *tooLong)
{
    unsigned char bytes[MAX_REPLY_BYTES];
    int count = 0;
    switch (decodeFrame(frame.constData(), frame.size(), bytes, MAX_REPLY_BYTES, &count)) {
    case FRAME_DECODED:
        break;
    case FRAME_UNDELIMITED:
        *why = frame.isEmpty() ? QStringLiteral("no frame, only other bytes")
                               : QStringLiteral("no whole frame");
        return false;
    case FRAME_NOT_HEX:
        *why = QStringLiteral("a character that is no hexadecimal digit");
        return false;
    case FRAME_ODD_CHARS:
        *why = QStringLiteral("an odd number of characters");
        return false;
    case FRAME_TOO_LONG:
        *why = QStringLiteral("longer than any reply");
        return false;
    default:
        *why = QStringLiteral("its LRC is wrong");
        return false;
    }
    // Both the station and the function code are read below, so at least two bytes must have been
    // decoded; the rest of bytes is uninitialized.
    if (count < 2) {
        *why = QStringLiteral("no function code");
        return false;
    }
    if (bytes[0] != station) {
        *why = QStringLiteral("from station %1, not %2").arg(bytes[0]).arg(station);
        return false;
    }
    // An exception reply repeats the function code with the top bit set: a request with function
    // 0x03 is answered by 0x03 or 0x83, and any other code belongs to no request of ours.
    if (bytes[1] != function && bytes[1] != (function | FC_EXCEPTION_FLAG)) {
        *why = QStringLiteral("function %1, not %2").arg(bytes[1]).arg(function);
        return false;
    }
    // count includes the station byte, which is not part of the PDU. This is the only check that
    // sets *tooLong, so lineDone does not retry after it but does retry after the others.
    if (count - 1 > MAX_PDU_BYTES) {
        *why = QStringLiteral("%1 PDU bytes, more than Modbus TCP carries").arg(count - 1);
        *tooLong = true;
        return false;
    }
    *pdu = QByteArray(reinterpret_cast<const char *>(bytes + 1), count - 1);
    return true;
}

QString exceptionText(int code)
{
    return QStringLiteral("exception %1 (%2)").arg(code).arg(latin1(exceptionName(code)));
}

}  // namespace

// Gives the counters as printable lines, a heading first. The number of open connections is passed
// in because it is a current state and not a running count. Station exceptions are joined into one
// row with their sum in front: 3 of code 2 and 1 of code 4 give "4 (code 2: 3, code 4: 1)".
QStringList GatewayCounters::report(int open) const
{
    QString exceptions;
    quint64 total = 0;
    for (auto it = stationExceptions.constBegin(); it != stationExceptions.constEnd(); ++it) {
        exceptions += QStringLiteral("%1code %2: %3")
                          .arg(exceptions.isEmpty() ? QString() : QStringLiteral(", "))
                          .arg(it.key())
                          .arg(it.value());
        total += it.value();
    }
    const std::pair<const char *, QString> rows[] = {
        {"connections accepted", QString::number(accepted)},
        {"connections open", QString::number(open)},
        {"connections refused", QString::number(refused)},
        {"connections displaced", QString::number(displaced)},
        {"connections closed idle", QString::number(idleClosed)},
        {"connections closed bad", QString::number(badInput)},
        {"requests", QString::number(requests)},
        {"replies passed back", QString::number(replies)},
        {"station exceptions",
         exceptions.isEmpty() ? QStringLiteral("0")
                              : QStringLiteral("%1 (%2)").arg(total).arg(exceptions)},
        {"broadcasts sent", QString::number(broadcasts)},
        {"path unavailable sent", QString::number(pathUnavailable)},
        {"target failed sent", QString::number(targetFailed)},
        {"timeouts", QString::number(timeouts)},
        {"invalid reply frames", QString::number(badFrames)},
        {"requests sent again", QString::number(retries)},
    };
    QStringList lines{QStringLiteral("counters")};
    // The negative width pads the label on the right to 24 columns, so that the values line up.
    for (const auto &row : rows)
        lines << QStringLiteral("  %1 %2").arg(latin1(row.first), -24).arg(row.second);
    return lines;
}

// The line gets two callbacks, one to serve waiting requests and one to print. They and the
// timers' functions hold this, so the object must stay where it was built.
Gateway::Gateway(const GatewayOptions &options, std::function<void(const QString &)> print)
    : options_(options), print_(std::move(print)),
      line_(
          options.target, options.timeoutMs, [this]() { serveNext(); },
          [this](const QString &text) { print_(text); })
{
    // One shot per exchange, started again each time. Qt's default coarse timer may be off by some
    // 5 percent, hence the precise type.
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pause_, &QTimer::timeout, [this]() {
        // Cleared first, since serveNext puts nothing on the line while it is set.
        pausing_ = false;
        serveNext();
    });
    // With a timeout of 0 the timer never starts, and no connection is closed for being idle.
    if (options_.idleTimeoutS > 0) {
        QObject::connect(&idleCheck_, &QTimer::timeout, [this]() { closeIdle(); });
        idleCheck_.start(IDLE_CHECK_MS);
    }
}

Gateway::~Gateway()
{
    // Signals are cut before the abort so that none of them reaches this half-destroyed object.
    // The sockets have no parent since accept took it away, so they are deleted here by hand.
    for (auto &c : connections_) {
        c->socket->disconnect();
        c->socket->abort();
        delete c->socket;
    }
    qDeleteAll(servers_);
}

// Opens one server per configured address, or a default one when none is given. It stops at the
// first failure and describes it in *error; servers opened before that stay open until the
// destructor deletes them.
bool Gateway::listen(QString *error)
{
    QList<ListenAddress> addresses = options_.listen;
    if (addresses.isEmpty())
        addresses << ListenAddress();
    for (const ListenAddress &a : addresses) {
        const QHostAddress address =
            a.host.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(a.host);
        const QString where =
            a.host.isEmpty() ? QStringLiteral("*:%1").arg(a.port) : endpointName(address, a.port);
        if (address.isNull()) {
            *error = QStringLiteral("cannot listen on %1:%2: %1 is no IP address")
                         .arg(a.host)
                         .arg(a.port);
            return false;
        }
        auto *server = new QTcpServer;
        // Listed before it listens, so that the destructor also frees a server whose listen
        // failed.
        servers_ << server;
        if (!server->listen(address, static_cast<quint16>(a.port))) {
            *error = QStringLiteral("cannot listen on %1: %2").arg(where, server->errorString());
            return false;
        }
        QObject::connect(server, &QTcpServer::newConnection, [this, server]() { accept(server); });
    }
    return true;
}

// Asks the servers and not the options: for a configured port 0 the system chooses the port, and
// only the server knows which.
QStringList Gateway::localNames() const
{
    QStringList names;
    for (const QTcpServer *server : servers_) {
        const QHostAddress a = server->serverAddress();
        names << (a == QHostAddress::Any ? QStringLiteral("*:%1").arg(server->serverPort())
                                         : endpointName(a, server->serverPort()));
    }
    return names;
}

void Gateway::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const QString peer = endpointName(socket->peerAddress(), socket->peerPort());
        if (static_cast<int>(connections_.size()) >= options_.maxConnections) {
            // At the limit, the connection longest without a request gives way. Those with
            // requests queued are passed over, as a master is still waiting for their answers.
            Connection *idlest = nullptr;
            for (auto &c : connections_) {
                if (c->queue.empty()
                    && (idlest == nullptr
                        || c->sinceRequest.elapsed() > idlest->sinceRequest.elapsed()))
                    idlest = c.get();
            }
            // Refuses when every connection has work queued, or when even the idlest is too
            // recent. With a displaceAfterS of 60, one idle for 59,999 ms is kept and one idle for
            // 60,000 ms is displaced. The 1000LL makes the product 64 bits wide.
            if (idlest == nullptr
                || idlest->sinceRequest.elapsed() < 1000LL * options_.displaceAfterS) {
                ++counters_.refused;
                print_(QStringLiteral("%1 refused: %2 masters are connected, the most that "
                                      "--max-connections allows, and none has been idle for "
                                      "%3 s (--displace-after)")
                           .arg(peer)
                           .arg(connections_.size())
                           .arg(options_.displaceAfterS));
                socket->abort();
                socket->deleteLater();
                continue;
            }
            close(idlest,
                  QStringLiteral("to make room for %1 (--max-connections %2)")
                      .arg(peer)
                      .arg(options_.maxConnections),
                  &GatewayCounters::displaced);
        }
        ++counters_.accepted;
        // Qt makes the server the parent of its pending sockets. Without a parent the socket is
        // freed only by this class, and deleting a server cannot free it a second time.
        socket->setParent(nullptr);
        socket->setReadBufferSize(CONNECTION_READ_BUFFER);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto connection = std::make_unique<Connection>();
        Connection *c = connection.get();
        c->id = nextId_++;
        c->socket = socket;
        c->peer = peer;
        c->sinceRequest.start();
        connections_.push_back(std::move(connection));
        // The handler keeps the id and not the pointer: the connection may be gone when the signal
        // comes, and find then gives nullptr. Ids come from a running counter, whereas a freed
        // address could be used again by another connection.
        const quint64 id = c->id;
        QObject::connect(socket, &QTcpSocket::readyRead, [this, id]() {
            if (Connection *found = find(id))
                readInput(found);
        });
        // Queued: the connection is taken away only once no call on the
        // stack holds it.
        QObject::connect(
            socket, &QTcpSocket::disconnected, socket, [this]() { reap(); }, Qt::QueuedConnection);
        if (options_.trace)
            print_(QStringLiteral("%1 connected (%2 of at most %3)")
                       .arg(peer)
                       .arg(connections_.size())
                       .arg(options_.maxConnections));
        // Bytes that arrived before readyRead was connected raised no signal that was heard, so
        // they are read now. This may close the connection, so c is not used afterwards.
        readInput(c);
    }
}

Gateway::Connection *Gateway::find(quint64 id)
{
    for (auto &c : connections_) {
        if (c->id == id)
            return c.get();
    }
    return nullptr;
}

// Moves complete requests from the socket to the queue until the queue holds MAX_IN_FLIGHT or the
// bytes run out. What is left over when the queue is full raises no new signal by itself, so
// whoever takes a request off the queue must call this again. Input that is no request closes the
// connection and destroys c.
void Gateway::readInput(Connection *c)
{
    while (c->queue.size() < static_cast<size_t>(MAX_IN_FLIGHT)) {
        // Tops the buffer up to one frame of the greatest size, enough to complete whatever
        // request has begun, and leaves the rest in the socket's limited buffer.
        if (c->input.size() < MAX_MBAP_FRAME_BYTES)
            c->input += c->socket->read(MAX_MBAP_FRAME_BYTES - c->input.size());
        MbapRequest request;
        QByteArray reason;
        const MbapResult result = takeMbapRequest(&c->input, &request, &reason);
        if (result == MbapResult::NeedMore)
            break;
        if (result != MbapResult::Request) {
            close(
                c,
                QStringLiteral("it sent no Modbus TCP request: %1").arg(latin1(reason.constData())),
                &GatewayCounters::badInput);
            return;
        }
        ++counters_.requests;
        // Only a complete request restarts the idle clock; a master that sends a few bytes of one
        // now and then still counts as idle.
        c->sinceRequest.restart();
        c->queue.push_back(std::move(request));
    }
    serveNext();
}

// Answers the front request, so the queue must not be empty. The reply is built before the request
// is removed because it takes its header from it. On return c may have been destroyed, and
// references into its queue are no longer valid.
void Gateway::answer(Connection *c, const QByteArray &pdu)
{
    const QByteArray reply = mbapReply(c->queue.front(), pdu);
    c->queue.pop_front();
    ++c->served;
    c->socket->write(reply);
    // Hands the reply to the system at once, so that bytesToWrite below counts only what the
    // system would not take, which grows when a master stops reading.
    c->socket->flush();
    if (c->socket->bytesToWrite() > MAX_UNSENT) {
        close(c,
              QStringLiteral("it left %1 bytes of replies untaken, more than the %2 "
                             "allowed")
                  .arg(c->socket->bytesToWrite())
                  .arg(MAX_UNSENT),
              nullptr);
        return;
    }
    readInput(c);
}

// Ends a connection from the gateway's side and destroys *c, which must be in connections_. With a
// null counter the closing is printed but not counted.
void Gateway::close(Connection *c, const QString &reason, quint64 GatewayCounters::*counter)
{
    if (counter != nullptr)
        ++(counters_.*counter);
    print_(QStringLiteral("%1 closed: %2").arg(c->peer, reason));
    // Disconnected before the abort, so that it does not set off reap for a connection already
    // dealt with here. The socket itself is deleted later because this can run inside one of its
    // own signals.
    c->socket->disconnect();
    c->socket->abort();
    c->socket->deleteLater();
    connections_.erase(
        std::find_if(connections_.begin(), connections_.end(),
                     [c](const std::unique_ptr<Connection> &p) { return p.get() == c; }));
}

// A master that has closed its side: gone from the count, its requests
// not sent any more (one on the line is finished, and its reply dropped).
void Gateway::reap()
{
    // Looks at every connection, as the signal does not say which one ended. One call may clear
    // several, and the calls still queued for those then find nothing to do.
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection *c = it->get();
        if (c->socket->state() == QAbstractSocket::ConnectedState) {
            ++it;
            continue;
        }
        if (options_.trace)
            print_(QStringLiteral("%1 disconnected after %2 request%3")
                       .arg(c->peer)
                       .arg(c->served)
                       .arg(c->served == 1 ? QString() : QStringLiteral("s")));
        c->socket->disconnect();
        c->socket->deleteLater();
        it = connections_.erase(it);
    }
}

void Gateway::closeIdle()
{
    const qint64 limit = 1000LL * options_.idleTimeoutS;
    // Goes by index because close erases the element: the next connection moves to the same i,
    // which is therefore raised only when nothing was closed.
    for (size_t i = 0; i < connections_.size();) {
        Connection *c = connections_[i].get();
        if (c->queue.empty() && c->sinceRequest.elapsed() >= limit) {
            close(c,
                  QStringLiteral("no complete request for %1 s (--idle-timeout)")
                      .arg(options_.idleTimeoutS),
                  &GatewayCounters::idleClosed);
            continue;
        }
        ++i;
    }
}

// Takes turns among connections with requests waiting. New ones are appended with rising ids and
// erasing keeps the order, so the first id above lastServed_ is next, and otherwise the turn goes
// back to the first waiting. With 3, 5 and 8 waiting and 5 served last, 8 comes next, then 3.
// Gives nullptr when nobody waits.
Gateway::Connection *Gateway::nextInTurn()
{
    Connection *first = nullptr;
    for (auto &c : connections_) {
        if (c->queue.empty())
            continue;
        if (c->id > lastServed_)
            return c.get();
        if (first == nullptr)
            first = c.get();
    }
    return first;
}

void Gateway::serveNext()
{
    // answer and readInput, called from the loop below, call serveNext again. The inner call only
    // leaves a note and returns, so the stack does not grow with the number of requests and
    // connections are not picked in two loops at once.
    if (serving_) {
        serveAgain_ = true;
        return;
    }
    serving_ = true;
    do {
        serveAgain_ = false;
        // While the line is connecting, requests stay queued and are neither sent nor refused.
        // When it is up, one request is sent and the loop ends; when it is down, the loop goes on
        // until the queues are empty.
        while (!lineBusy_ && !pausing_ && line_.state() != LineState::Connecting) {
            Connection *c = nextInTurn();
            if (c == nullptr)
                break;
            lastServed_ = c->id;
            if (line_.state() == LineState::Up) {
                send(c);
                break;
            }
            // The line is down: every request is answered at once.
            const MbapRequest &r = c->queue.front();
            // A broadcast is never answered in Modbus, not even with an exception, so it is
            // dropped without a word, and readInput fills the place it leaves.
            if (r.unit == STATION_BROADCAST) {
                c->queue.pop_front();
                readInput(c);
                continue;
            }
            ++counters_.pathUnavailable;
            if (options_.trace)
                print_(QStringLiteral("%1 #%2 station %3: %4: line to %5 down, %6 sent")
                           .arg(c->peer)
                           .arg(r.transaction)
                           .arg(r.unit)
                           .arg(latin1(requestInWords(r.pdu).constData()), line_.name(),
                                exceptionText(EXC_GATEWAY_PATH_UNAVAILABLE)));
            answer(c, exceptionPdu(static_cast<quint8>(r.pdu[0]), EXC_GATEWAY_PATH_UNAVAILABLE));
        }
    } while (serveAgain_);
    serving_ = false;
}

// Puts the connection's front request on the line: station and PDU, encoded as a frame. The
// request stays in the queue, where lineDone finds it again. To be called only with the line up
// and free.
void Gateway::send(Connection *c)
{
    const MbapRequest &r = c->queue.front();
    QByteArray message;
    message.reserve(1 + r.pdu.size());
    message += static_cast<char>(r.unit);
    message += r.pdu;
    QByteArray frame(encodedFrameLength(message.size()), Qt::Uninitialized);
    encodeFrame(reinterpret_cast<const unsigned char *>(message.constData()), message.size(),
                frame.data());
    // The connection is kept by id since it may close during the exchange, and the frame is kept
    // so that a retry sends the very same bytes. The count starts at 1 for this first try.
    onLine_ = OnLine{c->id, 1, frame};
    lineBusy_ = true;
    line_.exchange(frame, r.unit != STATION_BROADCAST,
                   [this](const LineResult &result) { lineDone(result); });
}

void Gateway::lineDone(const LineResult &result)
{
    // The line is free from here on; the answer below may already put the next request on it.
    lineBusy_ = false;
    Connection *c = find(onLine_.connection);
    if (c == nullptr) {
        // Its master has gone: nobody to answer, the line goes on.
        afterExchange();
        return;
    }
    const MbapRequest &r = c->queue.front();
    const int function = static_cast<quint8>(r.pdu[0]);
    QByteArray pdu;
    bool replies = true;
    switch (result.outcome) {
    case LineOutcome::Sent:
        ++counters_.broadcasts;
        replies = false;
        trace(c, r, result, QStringLiteral("broadcast, no reply awaited and none sent back"));
        break;
    case LineOutcome::Frame: {
        QString why;
        bool tooLong = false;
        if (replyPdu(result.frame, r.unit, function, &pdu, &why, &tooLong)) {
            ++counters_.replies;
            if (static_cast<quint8>(pdu[0]) & FC_EXCEPTION_FLAG) {
                // An exception reply without its code byte is still passed back, and is counted
                // under code 0.
                const int code = pdu.size() > 1 ? static_cast<quint8>(pdu[1]) : 0;
                ++counters_.stationExceptions[code];
                trace(c, r, result, exceptionText(code) + QStringLiteral(" passed back"));
            } else {
                trace(c, r, result, QStringLiteral("passed back"));
            }
            break;
        }
        ++counters_.badFrames;
        // tries includes the first sending, so with retries at 2 a frame goes out at most three
        // times. A retry starts at once without the pause, and only an invalid frame leads to one:
        // a timeout or a lost line is answered straight away.
        if (!tooLong && onLine_.tries <= options_.retries) {
            trace(c, r, result, QStringLiteral("no valid reply (%1): sent again").arg(why));
            ++counters_.retries;
            ++onLine_.tries;
            lineBusy_ = true;
            line_.exchange(onLine_.frame, true,
                           [this](const LineResult &again) { lineDone(again); });
            return;
        }
        ++counters_.targetFailed;
        trace(c, r, result,
              QStringLiteral("no valid reply (%1): %2 sent")
                  .arg(why, exceptionText(EXC_GATEWAY_TARGET_FAILED)));
        pdu = exceptionPdu(function, EXC_GATEWAY_TARGET_FAILED);
        break;
    }
    case LineOutcome::Timeout:
        ++counters_.timeouts;
        ++counters_.targetFailed;
        trace(c, r, result,
              QStringLiteral("no reply within %1 ms: %2 sent")
                  .arg(options_.timeoutMs)
                  .arg(exceptionText(EXC_GATEWAY_TARGET_FAILED)));
        pdu = exceptionPdu(function, EXC_GATEWAY_TARGET_FAILED);
        break;
    case LineOutcome::Lost:
        ++counters_.pathUnavailable;
        trace(
            c, r, result,
            QStringLiteral("line lost: %1 sent").arg(exceptionText(EXC_GATEWAY_PATH_UNAVAILABLE)));
        pdu = exceptionPdu(function, EXC_GATEWAY_PATH_UNAVAILABLE);
        break;
    }
    // The pause starts before the answer, whose reading of more requests
    // would otherwise put the next one on the line at once.
    if (options_.pauseMs > 0) {
        pausing_ = true;
        pause_.start(options_.pauseMs);
    }
    // Either way the request leaves the queue and r must not be used any more.
    if (replies) {
        answer(c, pdu);
    } else {
        c->queue.pop_front();
        readInput(c);
    }
    // Needed although readInput ends in serveNext: answer returns without it when it closes the
    // connection, and the other masters' requests would then wait. If the next request is already
    // on the line, this does nothing.
    if (!pausing_)
        serveNext();
}

// Goes on when there is no connection left to answer. The pause is kept here too, since the line
// was used all the same.
void Gateway::afterExchange()
{
    if (options_.pauseMs > 0) {
        pausing_ = true;
        pause_.start(options_.pauseMs);
        return;
    }
    serveNext();
}

// Prints one line on an exchange. It must run before the request is answered, while r is still in
// the queue and onLine_ still holds this exchange's frame.
void Gateway::trace(const Connection *c, const MbapRequest &r, const LineResult &result,
                    const QString &outcome)
{
    if (!options_.trace)
        return;
    QString in;
    // The result may hold only the first part of what came in, so receivedBytes is compared with
    // the size of the part kept, and a shortened dump is marked as such.
    if (result.outcome == LineOutcome::Sent)
        in = QStringLiteral("none awaited");
    else if (result.receivedBytes == 0)
        in = QStringLiteral("nothing");
    else if (result.receivedBytes == result.received.size())
        in = quotedBytes(result.received);
    else
        in = QStringLiteral("%1 (%2 bytes in all, the first %3 shown)")
                 .arg(quotedBytes(result.received))
                 .arg(result.receivedBytes)
                 .arg(result.received.size());
    // lineNs is in nanoseconds: 12,345,678 is printed as 12.346 ms.
    print_(QStringLiteral("%1 #%2 station %3: %4: out %5 in %6 in %7 ms: %8")
               .arg(c->peer)
               .arg(r.transaction)
               .arg(r.unit)
               .arg(latin1(requestInWords(r.pdu).constData()), quotedBytes(onLine_.frame), in)
               .arg(static_cast<double>(result.lineNs) / 1e6, 0, 'f', 3)
               .arg(outcome));
}
