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

// What the assembler holds when nothing more arrives: within the timeout
// (closed false), or because the connection or device closed.
Reply replyAfterSilence(const PollOptions &request, const ReplyAssembler &assembler, bool closed);

#endif  // MAS_POLL_REPLY_PARSER_H
