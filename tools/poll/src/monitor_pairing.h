// What the monitor makes of the bytes it sees on a line it only listens to:
// the bytes of each direction cut into frames and the noise between them
// (FrameSplitter), and the frames paired into exchanges, a request and its
// reply, with the faults seen on the way (MonitorPairing). The summary of a
// watch is counted here as well. No I/O and no clock: the caller says when
// each frame ended, so every rule can be tested with made-up times.
//
// On a serial line both directions share one stream of bytes, and a frame
// says nothing of who sent it. The master speaks first: a frame while no
// request waits is a request, however damaged. A frame that comes while a
// request waits is its reply when it cannot be a request at all, or when it
// names the request's function and has the size of that function's reply;
// a request of another shape in that wait is a second master's, which
// collided with the first, and a frame too damaged to read is noise.
#ifndef MAS_POLL_MONITOR_PAIRING_H
#define MAS_POLL_MONITOR_PAIRING_H

#include "common/frame_words.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

// The kinds of fault, as the lines and the summary name them.
namespace monitorFault {
extern const char *const NO_REPLY;        // "no reply"
extern const char *const OTHER_STATION;   // "reply for another station"
extern const char *const OTHER_FUNCTION;  // "reply for another function"
extern const char *const UNASKED;         // "reply without a request"
extern const char *const GARBAGE;         // "garbage between frames"
extern const char *const COLLISION;       // "collision with a second master"
}  // namespace monitorFault

// Cuts one direction's bytes into frames (":" to LF) and noise. A ":"
// before the LF of a frame starts the frame afresh, its first part noise; a
// frame longer than MAX_REPLY_CHARS is noise up to the next ":".
class FrameSplitter {
public:
    struct Piece {
        bool isFrame = false;
        QByteArray bytes;  // a frame; or the first of the noise's bytes
        qint64 size = 0;   // the bytes of noise in all
    };
    // Feeds bytes; the pieces they complete are appended to pieces.
    void feed(const QByteArray &bytes, QVector<Piece> *pieces);
    // The noise and the unfinished frame held, as noise (at the end of a watch).
    void flush(QVector<Piece> *pieces);

private:
    void noise(char c);
    void endNoise(QVector<Piece> *pieces);

    QByteArray frame_;
    bool inFrame_ = false;
    QByteArray noise_;
    qint64 noiseSize_ = 0;
};

// One exchange as the monitor prints it.
struct MonitorExchange {
    QDateTime time;        // when the request (or the lone reply) ended
    int station = -1;      // the request's, or the lone reply's
    QByteArray request;    // empty for a reply without a request
    QByteArray reply;      // empty for none
    QString requestWords;  // without the station
    QString replyWords;    // "no reply", "broadcast, no reply expected", ...
    double replyMs = -1;   // request end to reply end; -1 without a reply
    QStringList faults;    // kinds, some with a detail after ": "

    // "TIME | station 1 | read 2 holding registers from 0 | 2 holding
    // registers from 0: 1, 2 | 1.234 ms | ok".
    QString line() const;
};

// How a frame was taken, for a capture of the line.
enum class SeenAs { Request, Reply };

class MonitorPairing {
public:
    // replyTimeoutMs: how long a request waits for its reply; format: how
    // the registers are shown.
    MonitorPairing(double replyTimeoutMs, const WordsFormat &format)
        : timeoutMs_(replyTimeoutMs), format_(format)
    {
    }

    // A frame seen at atMs (a monotonic time, in ms) and wall: from the master
    // (a relay's master side), from the slave (its slave side), or from
    // either (a shared line, direction unknown). Exchanges it ends are
    // appended to done; returns how the frame was taken.
    enum class From { Master, Slave, Unknown };
    SeenAs frame(const QByteArray &frame, From from, double atMs, const QDateTime &wall,
                 QVector<MonitorExchange> *done);
    // size bytes of noise (first: the first of them) between frames, ended at atMs.
    void noise(const QByteArray &first, qint64 size, double atMs);
    // The time is atMs: a request that waited longer than the timeout ends
    // with no reply, and noise that no frame followed within the timeout is
    // told in a line of its own.
    void tick(double atMs, QVector<MonitorExchange> *done);
    // The watch ends: a waiting request ends with no reply, noise not yet
    // told is told in a line of its own.
    void finish(QVector<MonitorExchange> *done);

private:
    bool isReplyTo(const QByteArray &frame, const FrameReading &reading) const;
    void open(const QByteArray &frame, const FrameReading &reading, double atMs,
              const QDateTime &wall, QVector<MonitorExchange> *done);
    void close(QVector<MonitorExchange> *done);
    void takeNoise(MonitorExchange *exchange);
    void addNoise(const QString &fault, double atMs);
    void tellNoise(QVector<MonitorExchange> *done);

    const double timeoutMs_;
    const WordsFormat format_;
    bool waiting_ = false;
    MonitorExchange current_;
    double requestAtMs_ = 0;
    QStringList noise_;  // faults seen with no exchange open, for the next
    double noiseAtMs_ = 0;
};

// The counts of a watch: exchanges, faults by kind, reply times.
class MonitorSummary {
public:
    void add(const MonitorExchange &exchange);
    // "-- 24 exchanges, 3 with faults: no reply 1, bad LRC 2; reply time
    // p50 1.204 ms, p99 5.310 ms, max 5.310 ms".
    QString text() const;
    int exchanges() const { return exchanges_; }

private:
    // Reply times are counted in buckets 1 % wide, from 1 us up: a watch of
    // any length takes the same memory, and a percentile is told within
    // 1 % (the maximum exactly).
    static int bucketOf(double ms);
    static double bucketTop(int bucket);
    double percentile(double p) const;

    int exchanges_ = 0;
    int faulty_ = 0;
    QMap<QString, int> faults_;
    std::vector<qint64> buckets_;
    qint64 replies_ = 0;
    double maxMs_ = 0;
};

#endif  // MAS_POLL_MONITOR_PAIRING_H
