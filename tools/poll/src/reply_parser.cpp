/*
 * Judges what came back after a request and turns it into a Reply with data or with an exit status
 * and message. parseReply takes a complete frame: it decodes it, checks the station and function,
 * deals with exception replies, then hands the bytes to writeReply or readReply. replyAfterSilence
 * is the other way in, for a wait that ended without a complete frame, and explains what the
 * assembler holds. The checks run from the frame inwards and the first that fails decides the
 * status, so their order is part of the result. Each length check also guards the byte accesses
 * after it.
 */
#include "reply_parser.h"

#include "common/text.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/hex_rules.h"
#include "common/modbus_names.h"
#include "poll_status.h"

#include <QLocale>

#include <algorithm>

namespace {

// A line quiet for less than this part of the wait before its end was not
// silent: its bytes were still arriving (a byte a second, say).
constexpr double QUIET_PART_SAID = 0.5;

// 1000000 as "1,000,000".
QString countText(qint64 count)
{
    // The locale is fixed, so the message does not change with the system's language settings.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}

// Room for the bytes of the longest frame the assembler passes.
constexpr int MAX_REPLY_BYTES_READ = MAX_REPLY_CHARS / 2;

// The words and bits stay empty, so a failed reply carries no data.
Reply failure(int status, const QString &message)
{
    Reply reply;
    reply.status = status;
    reply.message = message;
    return reply;
}

// Always at least two digits: 10 gives "0A".
QString hexByteText(int value)
{
    return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString hexWordText(int value)
{
    return QStringLiteral("0x")
        + QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// A frame as it may be shown in a message: printable characters as they
// are, the others as \xHH, CR LF as \r\n; long frames cut.
QString shown(const QByteArray &bytes)
{
    QString out;
    // The limit counts bytes of the frame. The text can grow longer, as an escaped byte takes up
    // to four characters.
    const int limit = 80;
    for (int i = 0; i < bytes.size() && i < limit; ++i) {
        // Plain char may be signed; without the cast a byte such as 0xE9 could turn negative and
        // fail the range tests and the hexadecimal text.
        const unsigned char c = static_cast<unsigned char>(bytes.at(i));
        // The double quote and the backslash also end up in the last branch, as \x22 and \x5C,
        // because the result is itself quoted and uses backslashes for its escapes.
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("\\x") + hexByteText(c);
    }
    if (bytes.size() > limit)
        out += QStringLiteral("...");
    return QLatin1Char('"') + out + QLatin1Char('"');
}

int firstNonHex(const QByteArray &frame)
{
    // Leaves out the ':' at index 0 and the CR LF in the last two places. In ":0G03" followed by
    // CR LF the result is 2.
    for (int i = 1; i < frame.size() - 2; ++i) {
        if (!isHexDigitChar(static_cast<unsigned char>(frame.at(i))))
            return i;
    }
    return -1;
}

Reply malformed(const QByteArray &frame, int result)
{
    switch (result) {
    case FRAME_NOT_HEX: {
        // The index is used at once, so it must not be -1: the decoder and firstNonHex have to
        // agree on which characters are hexadecimal digits. The position in the message counts
        // from 0 at the ':'.
        const int at = firstNonHex(frame);
        const unsigned char c = static_cast<unsigned char>(frame.at(at));
        return failure(EXIT_MALFORMED,
                       QStringLiteral("malformed reply %1: the character %2 at position %3 is no "
                                      "hexadecimal digit")
                           .arg(shown(frame),
                                c >= 0x20 && c < 0x7F
                                    ? QStringLiteral("'%1'").arg(QLatin1Char(static_cast<char>(c)))
                                    : QStringLiteral("0x") + hexByteText(c))
                           .arg(at));
    }
    case FRAME_ODD_CHARS:
        return failure(
            EXIT_MALFORMED,
            QStringLiteral("malformed reply %1: an odd number of characters between ':' and "
                           "CR LF")
                .arg(shown(frame)));
    case FRAME_TOO_LONG:
        return failure(EXIT_MALFORMED,
                       QStringLiteral("malformed reply %1: too long").arg(shown(frame)));
    // Takes every remaining decoder result. parseReply has dealt with a good frame and a bad LRC
    // before it calls this function.
    default:
        return failure(EXIT_MALFORMED,
                       QStringLiteral("malformed reply %1: not ':' ... CR LF").arg(shown(frame)));
    }
}

// High byte first: 0x01, 0x2C gives 256 + 44 = 300. The caller must have checked that both bytes
// are there.
int wordAt(const unsigned char *bytes, int at) { return 256 * bytes[at] + bytes[at + 1]; }

Reply readReply(const PollOptions &request, const unsigned char *bytes, int count)
{
    // The data bytes due by the request: 10 bits fit in 2 bytes, 10 registers take 20.
    const int expected =
        request.readsBits() ? coilByteCount(request.quantity) : 2 * request.quantity;
    // Must come before bytes[2] is read, as a shorter reply has no byte count.
    if (count < READ_REPLY_HEADER_BYTES)
        return failure(
            EXIT_TRUNCATED,
            QStringLiteral("reply cut short: %1 bytes, without the byte count").arg(count));
    const int byteCount = bytes[2];
    const int data = count - READ_REPLY_HEADER_BYTES;
    // Fewer bytes than announced means the reply was cut short, more means it is malformed. With a
    // byte count of 4, three data bytes are truncated and five are malformed.
    if (data < byteCount)
        return failure(EXIT_TRUNCATED,
                       QStringLiteral("reply cut short: the byte count is %1, %2 data bytes follow")
                           .arg(byteCount)
                           .arg(data));
    if (data > byteCount)
        return failure(EXIT_MALFORMED,
                       QStringLiteral("malformed reply: the byte count is %1, %2 data bytes follow")
                           .arg(byteCount)
                           .arg(data));
    // The reply agrees with itself here but may still carry the wrong amount. Past this check the
    // data has exactly the expected length, which keeps the loops below inside it.
    if (byteCount != expected)
        return failure(EXIT_MALFORMED,
                       QStringLiteral("reply carries %1 data bytes, %2 are due for %3 %4")
                           .arg(byteCount)
                           .arg(expected)
                           .arg(request.quantity)
                           .arg(latin1(request.readsBits() ? "bits" : "registers")));
    Reply reply;
    const unsigned char *in = bytes + READ_REPLY_HEADER_BYTES;
    if (request.readsBits()) {
        // The first bit is the lowest of the first byte, so bit 9 is bit 1 of the second byte.
        // Unused high bits of the last byte are ignored.
        for (int i = 0; i < request.quantity; ++i)
            reply.bits.append(((in[i / COILS_PER_BYTE] >> (i % COILS_PER_BYTE)) & 1) != 0);
    } else {
        for (int i = 0; i < request.quantity; ++i)
            reply.words.append(static_cast<quint16>(wordAt(in, 2 * i)));
    }
    return reply;
}

// Functions 5, 6, 15 and 16 are answered with six bytes: station, function,
// the address and the value (5, 6) or the quantity (15, 16).
Reply writeReply(const PollOptions &request, const unsigned char *bytes, int count)
{
    constexpr int WRITE_REPLY_BYTES = 6;
    if (count < WRITE_REPLY_BYTES)
        return failure(EXIT_TRUNCATED,
                       QStringLiteral("reply cut short: %1 bytes where a write is answered with %2")
                           .arg(count)
                           .arg(WRITE_REPLY_BYTES));
    if (count > WRITE_REPLY_BYTES)
        return failure(EXIT_MALFORMED,
                       QStringLiteral("malformed reply: %1 bytes where a write is answered with %2")
                           .arg(count)
                           .arg(WRITE_REPLY_BYTES));
    // Starts with the quantity, which functions 15 and 16 send back; the two single writes replace
    // it with the value they sent.
    int value = request.quantity;
    const char *what = "quantity";
    if (request.function == FC_WRITE_SINGLE_COIL) {
        // A coil is echoed as a whole word, so the comparison is with COIL_ON or COIL_OFF and not
        // with 1 or 0. value(0) gives false for an empty list where at(0) would be out of range.
        value = request.bits.value(0) ? COIL_ON : COIL_OFF;
        what = "value";
    } else if (request.function == FC_WRITE_SINGLE_REGISTER) {
        value = request.words.value(0);
        what = "value";
    }
    const int address = wordAt(bytes, 2);
    const int answered = wordAt(bytes, 4);
    // Both words must match the request. A well-formed answer that names another address or value
    // does not count as a confirmed write.
    if (address != request.address || answered != value)
        return failure(
            EXIT_MALFORMED,
            QStringLiteral("reply does not confirm the write: address %1 %2 %3, but address "
                           "%4 %2 %5 was sent")
                .arg(address)
                .arg(latin1(what), hexWordText(answered))
                .arg(request.address)
                .arg(hexWordText(value)));
    // A default Reply has status 0, which is EXIT_OK.
    return Reply();
}

}  // namespace

Reply parseReply(const PollOptions &request, const QByteArray &frame)
{
    unsigned char bytes[MAX_REPLY_BYTES_READ];
    int count = 0;
    const int result =
        decodeFrame(frame.constData(), frame.size(), bytes, MAX_REPLY_BYTES_READ, &count);
    if (result == FRAME_BAD_LRC) {
        // The LRC is computed again from the decoded bytes to show both sides. The one received is
        // the two characters just before CR LF, hence the offset of 4 from the end.
        const int lrc = lrcValue(bytes, static_cast<uint16_t>(count));
        return failure(EXIT_BAD_LRC,
                       QStringLiteral("bad LRC in the reply %1: it carries %2, its bytes "
                                      "give %3")
                           .arg(shown(frame), QString::fromLatin1(frame.mid(frame.size() - 4, 2)),
                                hexByteText(lrc)));
    }
    if (result != FRAME_DECODED)
        return malformed(frame, result);
    // Station and function are read from bytes[0] and bytes[1] below, so two bytes are the least
    // that can be judged.
    if (count < 2)
        return failure(EXIT_TRUNCATED,
                       QStringLiteral("reply cut short: %1 %2, without a function code")
                           .arg(count)
                           .arg(latin1(count == 1 ? "byte" : "bytes")));
    // Tested before the function, so a reply from the wrong station gets this status whatever else
    // it holds.
    if (bytes[0] != request.station)
        return failure(EXIT_OTHER_STATION,
                       QStringLiteral("reply from station %1, not from station %2")
                           .arg(bytes[0])
                           .arg(request.station));
    // An exception reply carries the function with the flag bit set. Function 3 refused comes back
    // as 0x83, and clearing the flag gives 3 again, so one comparison serves both kinds of reply.
    const int function = bytes[1] & ~FC_EXCEPTION_FLAG;
    if (function != request.function)
        return failure(
            EXIT_OTHER_FUNCTION,
            QStringLiteral("reply for function %1%2, not for function %3")
                .arg(function)
                .arg(latin1((bytes[1] & FC_EXCEPTION_FLAG) != 0 ? " (an exception reply)" : ""))
                .arg(request.function));
    // Comes before the data is parsed, since an exception reply has exactly three bytes, station,
    // function and code, and would not pass the length checks of a normal reply.
    if ((bytes[1] & FC_EXCEPTION_FLAG) != 0) {
        if (count < 3)
            return failure(EXIT_TRUNCATED,
                           QStringLiteral("exception reply cut short: no exception code"));
        if (count > 3)
            return failure(
                EXIT_MALFORMED,
                QStringLiteral("malformed exception reply: %1 bytes where 3 are due").arg(count));
        Reply reply = failure(EXIT_EXCEPTION,
                              QStringLiteral("exception %1: %2 (station %3, function %4)")
                                  .arg(bytes[2])
                                  .arg(latin1(exceptionName(bytes[2])))
                                  .arg(request.station)
                                  .arg(request.function));
        // The code is also kept as a number, so that a caller need not read it out of the message.
        reply.exceptionCode = bytes[2];
        return reply;
    }
    if (request.isWrite())
        return writeReply(request, bytes, count);
    return readReply(request, bytes, count);
}

Reply replyAfterSilence(const PollOptions &request, const ReplyAssembler &assembler, bool closed,
                        double quietSeconds)
{
    const QString seconds = QString::number(request.timeoutSeconds, 'g', 6);
    const QString lost = request.target.isTcp() ? QStringLiteral("the connection closed")
                                                : QStringLiteral("the device went away");
    // Tested first: an overflowed frame is not empty and would otherwise be reported as cut short.
    if (assembler.overflowed())
        return failure(EXIT_MALFORMED,
                       QStringLiteral("malformed reply: %1 characters and no CR LF: %2")
                           .arg(assembler.frame().size())
                           .arg(shown(assembler.frame())));
    // A partial frame outweighs a lost connection: the status is EXIT_TRUNCATED even when closed
    // is true, and the message then mentions the loss.
    if (!assembler.frame().isEmpty()) {
        const QString quiet = QString::number(quietSeconds, 'f', 1);
        // Nothing else came, and then the line was quiet: the slave stopped.
        // Else bytes kept coming (a flood of starts, a slave that sends a
        // byte a second), and what came is said, not "nothing".
        const bool stopped = assembler.receivedBytes() == assembler.frame().size()
            && quietSeconds >= QUIET_PART_SAID * request.timeoutSeconds;
        // A closed line is named first, whatever the timing. With a timeout of 3 s and only the
        // partial frame received, 1.5 s of quiet or more gives "then nothing"; after 0.4 s of
        // quiet the total of bytes is given instead.
        const QString then = closed ? QStringLiteral(", then %1").arg(lost)
            : stopped
            ? QStringLiteral(", then nothing for %1 s").arg(quiet)
            : QStringLiteral(", the end of %1 bytes with no frame in %2 s (the last %3 s before "
                             "the end)")
                  .arg(countText(assembler.receivedBytes()), seconds, quiet);
        return failure(EXIT_TRUNCATED,
                       QStringLiteral("reply cut short: %1 characters %2%3")
                           .arg(assembler.frame().size())
                           .arg(shown(assembler.frame()), then));
    }
    // Reached only with an empty frame, so bytes outside a frame are all that can have come. They
    // are added to either message below, to tell a garbled line from a silent one.
    const QString noise = assembler.noise().isEmpty()
        ? QString()
        : QStringLiteral(" (only %1 bytes outside a frame: %2)")
              .arg(assembler.noiseBytes())
              .arg(shown(assembler.noise()));
    // The same lack of a reply has two statuses: the line went away, or the time ran out with the
    // line still open.
    if (closed)
        return failure(EXIT_LINE_LOST,
                       QStringLiteral("%1 before station %2 replied%3")
                           .arg(lost)
                           .arg(request.station)
                           .arg(noise));
    return failure(EXIT_TIMEOUT,
                   QStringLiteral("no reply from station %1 within %2 s%3")
                       .arg(request.station)
                       .arg(seconds, noise));
}
