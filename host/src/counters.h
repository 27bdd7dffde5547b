// What a commissioning engineer counts on a Modbus line: every frame and what
// became of it. Printed on SIGUSR1 and at shutdown (a client that leaves gets
// one trace line with its own count of frames, not the counters), and shown
// on the web page.
#ifndef MAS_HOST_COUNTERS_H
#define MAS_HOST_COUNTERS_H

#include <QByteArray>
#include <QMap>
#include <QString>

#include <utility>
#include <vector>

struct Counters {
    quint64 framesReceived = 0;  // complete frames handed to the driver
    quint64 malformed = 0;       // result 3
    quint64 otherStation = 0;    // result 7, addressed to another station
    quint64 broadcasts = 0;      // result 7, station 0
    quint64 repliesSent = 0;
    QMap<int, quint64> exceptionReplies;  // by exception code
    quint64 badLrc = 0;                   // any station's frame whose LRC is wrong
    quint64 partialDropped = 0;           // partial frames given up by the assembler

    quint64 exceptionRepliesTotal() const;
    // The report's rows, in its order: a name and its value as text
    // ("exception replies", "2 (code 2: 1, code 8: 1)").
    std::vector<std::pair<QString, QString>> rows() const;
    QString report() const;  // several lines, each ending in "\n"
};

// What the host reads off a frame for its counters and its trace, with the
// library's frame rules (common/frame_codec.h); the driver decides on its
// own.
namespace frameFacts {

// The station of a frame that starts ":" and has at least its two station
// characters, read by the driver's character rule; -1 otherwise.
int station(const QByteArray &frame);

// A frame whose LRC characters are not the capital hexadecimal LRC of its
// message bytes. Only asked of frames that the driver took as frames (":"
// ... CR LF, 17 or more characters) and did not answer or answered with
// exception code 8: every other frame it answered had a right LRC. A
// message that is not pairs of hexadecimal digits is not judged.
bool hasBadLrc(const QByteArray &frame);

// The exception code of an exception reply, or 0 for a normal reply, which
// is told without decoding it.
int exceptionCode(const QByteArray &reply);
// The same, of `size` characters at `reply`.
int exceptionCode(const char *reply, int size);

}  // namespace frameFacts

#endif  // MAS_HOST_COUNTERS_H
