// Reading a reply: the frame gathered after a request (ReplyAssembler,
// common/) is judged against the request (parseReply). No I/O, and no reply
// bytes, however damaged, make it read outside what it was given.
#ifndef MAS_POLL_REPLY_PARSER_H
#define MAS_POLL_REPLY_PARSER_H

#include "common/reply_assembler.h"
#include "poll_options.h"

#include <QByteArray>
#include <QString>
#include <QVector>

struct Reply {
    int status = 0;   // EXIT_OK or the failure's exit status
    QString message;  // what went wrong; empty when all is well
    int exceptionCode = 0;
    QVector<quint16> words;  // registers read
    QVector<bool> bits;      // coils or inputs read
};

// Judges a complete frame against the request it answers.
Reply parseReply(const PollOptions &request, const QByteArray &frame);

// What the assembler holds when the wait for a reply ends without one: at
// the timeout (closed false), or because the connection or device closed.
// quietSeconds: how long before the end the last byte came (the whole wait
// when none came). A partial frame is said to be followed by nothing only
// when nothing but it came and the line was quiet after it for half the
// wait or more; else the
// message says what arrived: "1,000,000 bytes with no frame in 3 s".
Reply replyAfterSilence(const PollOptions &request, const ReplyAssembler &assembler, bool closed,
                        double quietSeconds);

#endif  // MAS_POLL_REPLY_PARSER_H
