/*
 * Cuts watched bytes into frames and noise, pairs the frames into exchanges and counts those for a
 * summary. FrameSplitter yields pieces in stream order, which fit MonitorPairing::frame() and
 * noise(); exchanges that end are appended to the caller's list, ready for line() and
 * MonitorSummary::add(). At most one request waits at a time, held in current_ while waiting_ is
 * true; noise seen with none waiting is kept in noise_ for the next exchange. The times given to
 * frame(), noise() and tick() are subtracted from each other, so they must come from one clock. At
 * the end, flush() and then finish() bring out what is still held.
 */
#include "monitor_pairing.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/reply_assembler.h"
#include "common/text.h"

#include <algorithm>
#include <cmath>

namespace monitorFault {
const char *const NO_REPLY = "no reply";
const char *const OTHER_STATION = "reply for another station";
const char *const OTHER_FUNCTION = "reply for another function";
const char *const UNASKED = "reply without a request";
const char *const NOT_FITTING = "reply not fitting the request";
const char *const GARBAGE = "garbage between frames";
const char *const COLLISION = "collision with a second master";
}  // namespace monitorFault

namespace {

// Of the noise between two frames, this many bytes are shown.
constexpr int NOISE_SHOWN = 32;
// Of the pieces of noise in one exchange, this many are told, the rest counted.
constexpr int MAX_NOISE_TOLD = 8;

// The message bytes of a frame whose fields could be read, its LRC aside.
std::vector<unsigned char> messageOf(const QByteArray &frame)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(std::max(0, frame.size() / 2)));
    int count = 0;
    const int result = decodeFrame(frame.constData(), frame.size(), bytes.data(),
                                   static_cast<int>(bytes.size()), &count);
    // A bad LRC still leaves readable fields, so those bytes are kept; any other failure gives an
    // empty vector, which is why callers check the size before they index it.
    if (result != FRAME_DECODED && result != FRAME_BAD_LRC)
        count = 0;
    bytes.resize(static_cast<size_t>(count));
    return bytes;
}

// The kind comes first and the side after the colon, because MonitorSummary::add() counts by the
// text before the first colon: "bad LRC: request" and "bad LRC: reply" both count as "bad LRC".
QString faultOf(FrameFault fault, const char *where)
{
    return QStringLiteral("%1: %2").arg(frameFaultName(fault), latin1(where));
}

}  // namespace

void FrameSplitter::noise(char c)
{
    // The kept bytes stop at NOISE_SHOWN but the size goes on: 50 stray bytes give 32 in bytes and
    // 50 in size, and that difference makes MonitorPairing::noise() add "...".
    if (noise_.size() < NOISE_SHOWN)
        noise_ += c;
    ++noiseSize_;
}

void FrameSplitter::endNoise(QVector<Piece> *pieces)
{
    if (noiseSize_ == 0)
        return;
    Piece piece;
    piece.bytes = noise_;
    piece.size = noiseSize_;
    pieces->append(piece);
    noise_.clear();
    noiseSize_ = 0;
}

// How the bytes are split between calls makes no difference, since frame_, inFrame_ and noise_
// carry the state over. Noise is held until the next ":" or flush(), so it is appended before the
// frame that follows it.
void FrameSplitter::feed(const QByteArray &bytes, QVector<Piece> *pieces)
{
    for (const char c : bytes) {
        if (c == FRAME_START) {
            // A frame cut short by the next one: its part is noise.
            for (const char k : frame_)
                noise(k);
            frame_.clear();
            endNoise(pieces);
            inFrame_ = true;
            frame_ += c;
            continue;
        }
        if (!inFrame_) {
            noise(c);
            continue;
        }
        frame_ += c;
        if (c == FRAME_LF) {
            Piece piece;
            piece.isFrame = true;
            piece.bytes = frame_;
            piece.size = frame_.size();
            pieces->append(piece);
            frame_.clear();
            inFrame_ = false;
        } else if (frame_.size() > MAX_REPLY_CHARS) {
            // The overlong part becomes noise without endNoise(), so the bytes after it, up to the
            // next ":", join the same piece.
            for (const char k : frame_)
                noise(k);
            frame_.clear();
            inFrame_ = false;
        }
    }
}

void FrameSplitter::flush(QVector<Piece> *pieces)
{
    for (const char k : frame_)
        noise(k);
    frame_.clear();
    inFrame_ = false;
    endNoise(pieces);
}

QString MonitorExchange::line() const
{
    return QStringLiteral("%1 | station %2 | %3 | %4 | %5 | %6")
        .arg(timeText(time))
        .arg(station >= 0 ? QString::number(station) : QStringLiteral("?"))
        .arg(request.isEmpty() ? QStringLiteral("no request seen") : requestWords)
        .arg(replyWords)
        .arg(replyMs >= 0 ? QStringLiteral("%1 ms").arg(replyMs, 0, 'f', 3) : QStringLiteral("-"))
        .arg(faults.isEmpty() ? QStringLiteral("ok") : faults.join(QStringLiteral("; ")));
}

bool MonitorPairing::isReplyTo(const QByteArray &frame, const FrameReading &reading) const
{
    const std::vector<unsigned char> asked = messageOf(current_.request);
    // The quantity sits in bytes 4 and 5, so a request with fewer than six readable bytes cannot
    // be matched; one that could not be decoded is empty and ends here too.
    if (asked.size() < 6 || !reading.hasFields())
        return false;
    const int function = asked[1];
    const int n = (frame.size() - FRAME_ENVELOPE_CHARS) / 2;
    if (reading.function == (function | FC_EXCEPTION_FLAG))
        return n == 3;
    if (reading.function != function)
        return false;
    const int quantity = (asked[4] << 8) | asked[5];
    switch (function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
        // Bits are packed and the last byte is padded, hence the rounding up: 10 coils take (10 +
        // 7) / 8 = 2 data bytes after the header.
        return n == READ_REPLY_HEADER_BYTES + (quantity + COILS_PER_BYTE - 1) / COILS_PER_BYTE;
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
        return n == READ_REPLY_HEADER_BYTES + 2 * quantity;
    case FC_WRITE_SINGLE_COIL:
    case FC_WRITE_SINGLE_REGISTER:
        // The echo of the request, which may carry more than the six bytes.
        return n == 6 || frame == current_.request;
    default:
        return n == 6;  // the write's address and quantity
    }
}

void MonitorPairing::takeNoise(MonitorExchange *exchange)
{
    exchange->faults = noise_ + exchange->faults;
    noise_.clear();
}

void MonitorPairing::open(const QByteArray &frame, const FrameReading &reading, double atMs,
                          const QDateTime &wall, QVector<MonitorExchange> *done)
{
    current_ = MonitorExchange();
    current_.time = wall;
    current_.station = reading.station;
    current_.request = frame;
    current_.requestWords = reading.what;
    takeNoise(&current_);
    if (reading.fault != FrameFault::None)
        current_.faults << faultOf(reading.fault, "request");
    // Nobody answers a broadcast, so the exchange is finished here and waiting_ stays false; the
    // next frame on a shared line is then taken as a request.
    if (reading.station == STATION_BROADCAST) {
        current_.replyWords = QStringLiteral("broadcast, no reply expected");
        done->append(current_);
        return;
    }
    waiting_ = true;
    requestAtMs_ = atMs;
}

void MonitorPairing::close(QVector<MonitorExchange> *done)
{
    // With nothing waiting this does nothing, so callers need not ask first. An empty reply is
    // what tells "no reply", so frame() sets current_.reply before it calls this.
    if (!waiting_)
        return;
    if (current_.reply.isEmpty()) {
        current_.replyWords = QStringLiteral("no reply");
        current_.faults << latin1(monitorFault::NO_REPLY);
    }
    done->append(current_);
    waiting_ = false;
}

SeenAs MonitorPairing::frame(const QByteArray &frame, From from, double atMs, const QDateTime &wall,
                             QVector<MonitorExchange> *done)
{
    const FrameReading asRequest = readFrame(frame, FrameDirection::ToSlave, QByteArray(), format_);
    const FrameReading asReply = readFrame(frame, FrameDirection::ToMaster,
                                           waiting_ ? current_.request : QByteArray(), format_);
    // Must come before the frame is judged: once the wait is over, a frame on a shared line is a
    // new request, even if tick() has not run in the meantime.
    if (from == From::Unknown && waiting_ && atMs - requestAtMs_ > timeoutMs_)
        close(done);
    bool reply = from == From::Slave;
    if (from == From::Unknown) {
        if (!waiting_) {
            // The master speaks first: a frame while nothing waits is a
            // request, however damaged.
            open(frame, asRequest, atMs, wall, done);
            if (!asRequest.hasFields() && asReply.hasFields())
                current_.station = asReply.station;
            return SeenAs::Request;
        }
        if (!asReply.hasFields()) {
            // Too damaged to say whose: noise on the line.
            addNoise(QStringLiteral("%1: %2").arg(latin1(monitorFault::GARBAGE), asReply.what),
                     atMs);
            return SeenAs::Reply;
        }
        // A frame that cannot be a request is the waiting request's reply,
        // whatever it says; one that can, only when it fits that request.
        reply = !asRequest.hasFields() || isReplyTo(frame, asReply);
        if (!reply) {
            current_.faults << QStringLiteral("%1: a request to station %2 came in the wait")
                                   .arg(latin1(monitorFault::COLLISION))
                                   .arg(asRequest.station);
            // The first request ends with both the collision and "no reply" among its faults.
            // asRequest has fields in this case, so the branch below opens the second master's
            // request.
            close(done);
        }
    }
    if (!reply && (asRequest.hasFields() || from == From::Master)) {
        if (from == From::Master)
            close(done);  // the master asks again, or something else: no reply came
        open(frame, asRequest, atMs, wall, done);
        return SeenAs::Request;
    }
    if (!waiting_) {
        MonitorExchange lone;
        lone.time = wall;
        lone.station = asReply.station;
        lone.reply = frame;
        lone.replyWords = asReply.what;
        takeNoise(&lone);
        lone.faults << latin1(monitorFault::UNASKED);
        if (asReply.fault != FrameFault::None)
            lone.faults << faultOf(asReply.fault, "reply");
        done->append(lone);
        return SeenAs::Reply;
    }
    current_.reply = frame;
    current_.replyMs = atMs - requestAtMs_;
    current_.replyWords = asReply.what;
    // A request too damaged to read says no station or function to hold the reply to.
    if (asReply.hasFields() && current_.station >= 0 && asReply.station != current_.station)
        current_.faults << QStringLiteral("%1: %2")
                               .arg(latin1(monitorFault::OTHER_STATION))
                               .arg(asReply.station);
    const std::vector<unsigned char> asked = messageOf(current_.request);
    // The flag is masked off so that an exception reply, say 0x83 to function 3, counts as the
    // same function. The size is checked only when the function agrees, so one reply is not
    // reported under both kinds.
    if (asReply.hasFields() && asked.size() >= 2
        && (asReply.function & ~FC_EXCEPTION_FLAG) != asked[1])
        current_.faults << QStringLiteral("%1: %2")
                               .arg(latin1(monitorFault::OTHER_FUNCTION))
                               .arg(asReply.function);
    else if (asReply.hasFields() && asked.size() >= 2 && !isReplyTo(frame, asReply))
        current_.faults << latin1(monitorFault::NOT_FITTING);
    if (asReply.fault != FrameFault::None)
        current_.faults << faultOf(asReply.fault, "reply");
    close(done);
    return SeenAs::Reply;
}

void MonitorPairing::addNoise(const QString &fault, double atMs)
{
    // The first held piece starts the wait after which tick() tells the noise by itself; later
    // pieces do not put it off.
    if (noise_.isEmpty())
        noiseAtMs_ = atMs;
    // A line that carries nothing but noise makes a piece of it at every
    // ":": past the first few, an exchange only counts them.
    QStringList &told = waiting_ ? current_.faults : noise_;
    const QString garbage = latin1(monitorFault::GARBAGE);
    const int pieces =
        static_cast<int>(std::count_if(told.cbegin(), told.cend(), [&garbage](const QString &f) {
            return f.startsWith(garbage);
        }));
    if (pieces < MAX_NOISE_TOLD) {
        told << fault;
        return;
    }
    // The ninth piece adds "garbage between frames: 1 more" and the tenth replaces it with "2
    // more": the number is read back from the entry's second last word. When another fault came
    // last, a new tally starts at 1.
    const QString tally = told.last();
    const int more = tally.startsWith(garbage) && tally.endsWith(QLatin1String(" more"))
        ? tally.section(QLatin1Char(' '), -2, -2).toInt()
        : 0;
    if (more > 0)
        told.removeLast();
    told << QStringLiteral("%1: %2 more").arg(garbage).arg(more + 1);
}

void MonitorPairing::tellNoise(QVector<MonitorExchange> *done)
{
    if (noise_.isEmpty())
        return;
    MonitorExchange rest;
    rest.time = QDateTime::currentDateTime();
    rest.replyWords = QStringLiteral("no reply seen");
    takeNoise(&rest);
    done->append(rest);
}

void MonitorPairing::noise(const QByteArray &first, qint64 size, double atMs)
{
    addNoise(QStringLiteral("%1: %2 %3")
                 .arg(latin1(monitorFault::GARBAGE))
                 .arg(size)
                 .arg(size == first.size() ? quotedBytes(first)
                                           : quotedBytes(first) + QStringLiteral("...")),
             atMs);
}

void MonitorPairing::tick(double atMs, QVector<MonitorExchange> *done)
{
    if (waiting_ && atMs - requestAtMs_ > timeoutMs_)
        close(done);
    if (!waiting_ && atMs - noiseAtMs_ > timeoutMs_)
        tellNoise(done);
}

void MonitorPairing::finish(QVector<MonitorExchange> *done)
{
    close(done);
    tellNoise(done);
}

int MonitorSummary::bucketOf(double ms)
{
    // Times below 1 us would give a negative logarithm, and zero none at all, so they share bucket
    // 0.
    if (ms <= 0.001)
        return 0;
    // Bucket i above 0 runs from 0.001 * 1.01^(i-1) to 0.001 * 1.01^i ms. For 1 ms, ln(1000) /
    // ln(1.01) is about 694.2, which gives bucket 695 with its top at about 1.008 ms.
    return 1 + static_cast<int>(std::floor(std::log(ms / 0.001) / std::log(1.01)));
}

double MonitorSummary::bucketTop(int bucket) { return 0.001 * std::pow(1.01, bucket); }

void MonitorSummary::add(const MonitorExchange &exchange)
{
    ++exchanges_;
    if (!exchange.faults.isEmpty())
        ++faulty_;
    // An exchange counts once in faulty_ but once per fault here, so the kinds may add up to more
    // than the faulty exchanges.
    for (const QString &fault : exchange.faults)
        ++faults_[fault.section(QLatin1Char(':'), 0, 0)];
    if (exchange.replyMs < 0)
        return;
    const int bucket = bucketOf(exchange.replyMs);
    if (static_cast<size_t>(bucket) >= buckets_.size())
        buckets_.resize(static_cast<size_t>(bucket) + 1, 0);
    ++buckets_[static_cast<size_t>(bucket)];
    ++replies_;
    maxMs_ = std::max(maxMs_, exchange.replyMs);
}

double MonitorSummary::percentile(double p) const
{
    // The nearest rank, 1 at the least: with 3 replies p50 takes rank ceil(1.5) = 2 and p99 rank
    // ceil(2.97) = 3. The walk stops at the bucket where that many replies have been seen. Its top
    // may lie above every time measured, so the result is capped at maxMs_.
    const qint64 rank = std::max<qint64>(1, static_cast<qint64>(std::ceil(p * replies_)));
    qint64 seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        seen += buckets_[i];
        if (seen >= rank)
            return std::min(bucketTop(static_cast<int>(i)), maxMs_);
    }
    return maxMs_;
}

QString MonitorSummary::text() const
{
    QString out = QStringLiteral("-- %1 %2, %3 with faults")
                      .arg(exchanges_)
                      .arg(latin1(exchanges_ == 1 ? "exchange" : "exchanges"))
                      .arg(faulty_);
    QStringList kinds;
    for (auto i = faults_.constBegin(); i != faults_.constEnd(); ++i)
        kinds << QStringLiteral("%1 %2").arg(i.key()).arg(i.value());
    if (!kinds.isEmpty())
        out += QStringLiteral(": ") + kinds.join(QStringLiteral(", "));
    if (replies_ > 0)
        out += QStringLiteral("; reply time p50 %1 ms, p99 %2 ms, max %3 ms")
                   .arg(percentile(0.50), 0, 'f', 3)
                   .arg(percentile(0.99), 0, 'f', 3)
                   .arg(maxMs_, 0, 'f', 3);
    else
        out += QStringLiteral("; no replies");
    return out + QLatin1Char('\n');
}
