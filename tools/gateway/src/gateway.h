// The gateway: Modbus TCP masters on one side, the Modbus ASCII line on the
// other. Every request becomes one frame on the line; the line carries one
// at a time, the connections taking turns (round robin: the connection
// after the one served last that has a request waiting), so that a busy
// master cannot starve the others. A connection has at most MAX_IN_FLIGHT
// requests taken and not yet answered; beyond that its socket is not read
// (the rest waits in the system's buffers and TCP slows the master down),
// and its replies go back in the order of its requests.
//
// What a connection may cost is bounded as in the host program: a master
// with no complete request for the idle timeout (while none of its
// requests waits) is closed; with every slot taken, a new master takes
// the place of the one idle the longest only when that one has been idle
// for the displacement time, else the new one is closed at once; a master
// that leaves more than MAX_UNSENT bytes of replies untaken is closed.
#ifndef MAS_GATEWAY_GATEWAY_H
#define MAS_GATEWAY_GATEWAY_H

#include "gateway_options.h"
#include "mbap.h"
#include "station_line.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct GatewayCounters {
    quint64 accepted = 0;
    quint64 refused = 0;    // every slot taken, none idle long enough
    quint64 displaced = 0;  // closed to make room for a new master
    quint64 idleClosed = 0;
    quint64 badInput = 0;  // closed for a frame that is no Modbus TCP request
    quint64 requests = 0;
    quint64 replies = 0;                   // answers of the stations passed back
    QMap<int, quint64> stationExceptions;  // among them, exception replies by code
    quint64 broadcasts = 0;
    quint64 pathUnavailable = 0;  // exception 10 sent: the line was down
    quint64 targetFailed = 0;     // exception 11 sent
    quint64 timeouts = 0;         // no complete frame in time
    quint64 badFrames = 0;        // a frame that is no valid reply of that station and function
    quint64 retries = 0;

    // The report's lines: "counters", then a name and its value a line
    // ("station exceptions 3 (code 1: 1, code 2: 2)").
    QStringList report(int open) const;
};

class Gateway {
public:
    static constexpr int MAX_IN_FLIGHT = 16;
    static constexpr qint64 MAX_UNSENT = 64 * 1024;

    // print: an output line (without its end).
    Gateway(const GatewayOptions &options, std::function<void(const QString &)> print);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Listens on every address of the options; on failure false with a
    // message naming the address.
    bool listen(QString *error);
    // "127.0.0.1:1502" for each address listened on, with the port in use.
    QStringList localNames() const;
    // Opens the line; the event loop does the rest.
    void start() { line_.start(); }
    QStringList countersReport() const
    {
        return counters_.report(static_cast<int>(connections_.size()));
    }

private:
    struct Connection {
        quint64 id;
        QTcpSocket *socket;
        QString peer;
        QByteArray input;               // a partial MBAP frame
        std::deque<MbapRequest> queue;  // taken and not yet answered, in order
        QElapsedTimer sinceRequest;     // since its last complete request (or its connection)
        quint64 served = 0;
    };
    // The request on the line.
    struct OnLine {
        quint64 connection = 0;
        int tries = 0;
        QByteArray frame;  // the ASCII frame sent
    };

    void accept(QTcpServer *server);
    void readInput(Connection *c);
    void answer(Connection *c, const QByteArray &pdu);
    void close(Connection *c, const QString &reason, quint64 GatewayCounters::*counter);
    void reap();
    void closeIdle();
    Connection *find(quint64 id);
    Connection *nextInTurn();
    void serveNext();
    void send(Connection *c);
    void lineDone(const LineResult &result);
    void afterExchange();
    void trace(const Connection *c, const MbapRequest &r, const LineResult &result,
               const QString &outcome);

    const GatewayOptions options_;
    std::function<void(const QString &)> print_;
    StationLine line_;
    QList<QTcpServer *> servers_;
    std::vector<std::unique_ptr<Connection>> connections_;  // in the order of their arrival
    quint64 nextId_ = 1;
    quint64 lastServed_ = 0;
    OnLine onLine_;
    bool lineBusy_ = false;
    bool pausing_ = false;
    bool serving_ = false;  // serveNext is running: a nested call only asks for another round
    bool serveAgain_ = false;
    QTimer pause_;
    QTimer idleCheck_;
    GatewayCounters counters_;
};

#endif  // MAS_GATEWAY_GATEWAY_H
