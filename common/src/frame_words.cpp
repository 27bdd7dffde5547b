// The frame is judged first as the driver judges a request (length,
// delimiters, characters, LRC), then its fields are read by its function
// code and direction. A frame with a wrong LRC is still read: whose frame it
// was and what it asked is what a person looks for next.
#include "common/frame_words.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/hex_rules.h"
#include "common/modbus_names.h"
#include "common/text.h"

#include <QStringList>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Modbus sends a 16-bit value high byte first: 01 2C gives 300. The caller makes sure that b[i +
// 1] exists.
int wordAt(const Bytes &b, int i) { return (b[i] << 8) | b[i + 1]; }

// "1 coil", "10 coils".
QString counted(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(latin1(n == 1 ? one : many));
}

// What the data of function counts, as counted() names it.
QString unitCount(int function, int n)
{
    switch (function) {
    case FC_READ_COILS:
    case FC_WRITE_MULTIPLE_COILS:
        return counted(n, "coil", "coils");
    case FC_READ_DISCRETE_INPUTS:
        return counted(n, "discrete input", "discrete inputs");
    case FC_READ_HOLDING_REGISTERS:
        return counted(n, "holding register", "holding registers");
    case FC_READ_INPUT_REGISTERS:
        return counted(n, "input register", "input registers");
    default:
        // Both register writes come here, as the words need not say that what is written is a
        // holding register.
        return counted(n, "register", "registers");
    }
}

bool isRead(int function)
{
    // The range test relies on the four read codes being consecutive, 1 to 4.
    return function >= FC_READ_COILS && function <= FC_READ_INPUT_REGISTERS;
}

bool readsBits(int function)
{
    return function == FC_READ_COILS || function == FC_READ_DISCRETE_INPUTS;
}

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// count bits of data, the lowest first in each byte.
QString bitList(const unsigned char *data, int count)
{
    // Value i sits in byte i / 8 at bit i % 8, so a byte 05 with a count of 3 gives "on, off, on".
    // The caller limits count to the bits that are there.
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << onOff((data[i / COILS_PER_BYTE] >> (i % COILS_PER_BYTE)) & 1);
    return out.join(QStringLiteral(", "));
}

// count registers from data (two bytes each, high byte first), a value of
// one or two registers each as format says; an odd number of registers in a
// 32-bit format is shown a register a value, unsigned.
QString registerList(const unsigned char *data, int count, const WordsFormat &format)
{
    // The words are put together from their bytes first, so registerValueText() gets plain numbers
    // whatever the byte order of the machine. The caller makes sure that 2 * count bytes can be
    // read; a count of 0 gives an empty text, which listed() drops.
    std::vector<quint16> words(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        words[static_cast<size_t>(i)] = static_cast<quint16>((data[2 * i] << 8) | data[2 * i + 1]);
    const int step = registersPerValue(format.format);
    const RegisterFormat shown = count % step == 0 ? format.format : RegisterFormat::Unsigned;
    const int by = count % step == 0 ? step : 1;
    QStringList out;
    for (int i = 0; i + by <= count; i += by)
        out << registerValueText(words.data() + i, shown, format.lowWordFirst);
    return out.join(QStringLiteral(", "));
}

// One register written by function 6, shown in a 16-bit format.
QString oneRegister(int value, const WordsFormat &format)
{
    const quint16 word = static_cast<quint16>(value);
    // A format of two registers a value would need a second word after this one, and there is
    // none, so it falls back to unsigned.
    const RegisterFormat shown =
        registersPerValue(format.format) == 1 ? format.format : RegisterFormat::Unsigned;
    return registerValueText(&word, shown, false);
}

// ": " and the values, or nothing when there are none.
QString listed(const QString &values)
{
    return values.isEmpty() ? QString() : QStringLiteral(": ") + values;
}

QString hexBytes(const unsigned char *data, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
    return out.join(QLatin1Char(' '));
}

QString tooShortFields(int function, int n)
{
    return QStringLiteral("%1, too short for its fields (%2)")
        .arg(latin1(functionName(function)), counted(n, "byte", "bytes"));
}

// Shows what follows the function code as plain hex, since the fields of such a function are not
// known. b must hold at least the station and the function.
QString unknownFunction(const Bytes &b)
{
    const int n = static_cast<int>(b.size());
    return QStringLiteral("function %1 (unknown function)%2")
        .arg(b[1])
        .arg(n > 2 ? QStringLiteral(": ") + hexBytes(b.data() + 2, n - 2) : QString());
}

// b holds the decoded bytes without the LRC: station, function, address in bytes 2 and 3, and a
// second word in bytes 4 and 5. The multiple writes have a byte count in byte 6 and their data
// from byte 7, hence the 7 fixed bytes against 6. The length is checked before any field is read.
QString requestWords(const Bytes &b, const WordsFormat &format)
{
    const int n = static_cast<int>(b.size());
    const int function = b[1];
    const int fieldBytes =
        function == FC_WRITE_MULTIPLE_COILS || function == FC_WRITE_MULTIPLE_REGISTERS ? 7 : 6;
    const bool known = function == FC_WRITE_SINGLE_COIL || function == FC_WRITE_SINGLE_REGISTER
        || function == FC_WRITE_MULTIPLE_COILS || function == FC_WRITE_MULTIPLE_REGISTERS
        || isRead(function);
    if (!known)
        return unknownFunction(b);
    if (n < fieldBytes)
        return tooShortFields(function, n);
    const int address = wordAt(b, 2);
    const int value = wordAt(b, 4);  // the quantity, or a single write's value
    switch (function) {
    case FC_WRITE_SINGLE_COIL:
        if (value == 0xFF00 || value == 0x0000)
            return QStringLiteral("write coil %1 %2").arg(address).arg(onOff(value == 0xFF00));
        return QStringLiteral("write coil %1 %2 (neither on nor off)")
            .arg(address)
            .arg(registerHexText(static_cast<quint16>(value)));
    case FC_WRITE_SINGLE_REGISTER:
        return QStringLiteral("write register %1: %2").arg(address).arg(oneRegister(value, format));
    case FC_WRITE_MULTIPLE_COILS: {
        // The data bytes are counted from the length of the frame, not taken from the byte count
        // field, so the list below cannot run past the end.
        const int carried = n - 7;
        // Rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2.
        const int due = (value + COILS_PER_BYTE - 1) / COILS_PER_BYTE;
        // The list stops at the quantity or at the end of the data, whichever comes first: 10
        // coils with a single data byte list 8 values, and the note says "1 data byte where 2 are
        // due".
        QString out =
            QStringLiteral("write %1 at %2%3")
                .arg(unitCount(function, value))
                .arg(address)
                .arg(listed(bitList(b.data() + 7, std::min(value, COILS_PER_BYTE * carried))));
        if (carried != due)
            out += QStringLiteral(" (%1 where %2 are due)")
                       .arg(counted(carried, "data byte", "data bytes"))
                       .arg(due);
        return out;
    }
    case FC_WRITE_MULTIPLE_REGISTERS: {
        const int carried = n - 7;
        // Half a register is not listed: a quantity of 3 with 5 data bytes shows 2 values, and the
        // note says that 6 bytes are due.
        QString out =
            QStringLiteral("write %1 at %2%3")
                .arg(unitCount(function, value))
                .arg(address)
                .arg(listed(registerList(b.data() + 7, std::min(value, carried / 2), format)));
        if (carried != 2 * value)
            out += QStringLiteral(" (%1 where %2 are due)")
                       .arg(counted(carried, "data byte", "data bytes"))
                       .arg(2 * value);
        return out;
    }
    // Only the four reads get here, as unknown functions were turned away above. Their requests
    // end with the quantity, so further bytes are merely counted.
    default: {
        QString out =
            QStringLiteral("read %1 from %2").arg(unitCount(function, value)).arg(address);
        if (n > fieldBytes)
            out += QStringLiteral(" (and %1 more %2)")
                       .arg(n - fieldBytes)
                       .arg(latin1(n - fieldBytes == 1 ? "byte" : "bytes"));
        return out;
    }
    }
}

// The fields of the request a reply answers, when the request is a whole frame.
struct Asked {
    bool known = false;
    int function = 0;
    int address = 0;
    int quantity = 0;
};

// Leaves known false when the request is empty, too short, cannot be decoded or has fewer than 6
// bytes. A wrong LRC is accepted, because the fields can still be read. The buffer has a byte for
// each character, more than the decoded bytes need at two characters each.
Asked askedBy(const QByteArray &request)
{
    Asked asked;
    if (request.size() < MIN_REQUEST_CHARS)
        return asked;
    Bytes bytes(static_cast<size_t>(request.size()));
    int count = 0;
    const int result = decodeFrame(request.constData(), request.size(), bytes.data(),
                                   static_cast<int>(bytes.size()), &count);
    if ((result != FRAME_DECODED && result != FRAME_BAD_LRC) || count < 6)
        return asked;
    asked.known = true;
    asked.function = bytes[1];
    asked.address = (bytes[2] << 8) | bytes[3];
    asked.quantity = (bytes[4] << 8) | bytes[5];
    return asked;
}

// Reads a reply, with the request supplying what the reply itself does not repeat. exception is
// written only when an exception reply carries its code; otherwise the caller's value stays.
QString replyWords(const Bytes &b, const QByteArray &request, const WordsFormat &format,
                   int *exception)
{
    const int n = static_cast<int>(b.size());
    const int function = b[1];
    if ((function & FC_EXCEPTION_FLAG) != 0) {
        // An exception reply repeats the function code with its top bit set, so 0x83 answers
        // function 3. Clearing the flag gives the function to name.
        const int plain = function & ~FC_EXCEPTION_FLAG;
        if (n < 3)
            return QStringLiteral("exception reply to %1 without its code")
                .arg(latin1(functionName(plain)));
        *exception = b[2];
        QString out = QStringLiteral("exception %1 (%2) to %3")
                          .arg(b[2])
                          .arg(latin1(exceptionName(b[2])), latin1(functionName(plain)));
        if (n > 3)
            out += QStringLiteral(" (and %1 more %2)")
                       .arg(n - 3)
                       .arg(latin1(n - 3 == 1 ? "byte" : "bytes"));
        return out;
    }
    if (isRead(function)) {
        if (n < 3)
            return tooShortFields(function, n);
        const int byteCount = b[2];
        const int carried = n - 3;
        // A read reply holds a byte count and the data, but no address or quantity. Those come
        // from the request, and only if its function is the same; otherwise the reply is described
        // by its data alone.
        const Asked asked = askedBy(request);
        const bool fits = asked.known && asked.function == function;
        QString out;
        if (readsBits(function)) {
            // The unused bits of the last byte cannot be told from coils without the request: a
            // reply to a read of 10 coils lists 10 values with it and 16 without it.
            const int bits = fits ? std::min(asked.quantity, COILS_PER_BYTE * carried)
                                  : COILS_PER_BYTE * carried;
            out = fits ? QStringLiteral("%1 from %2%3")
                             .arg(unitCount(function, asked.quantity))
                             .arg(asked.address)
                             .arg(listed(bitList(b.data() + 3, bits)))
                       : QStringLiteral("%1 (%2)%3")
                             .arg(unitCount(function, bits))
                             .arg(counted(carried, "byte", "bytes"))
                             .arg(listed(bitList(b.data() + 3, bits)));
            if (fits && carried != (asked.quantity + COILS_PER_BYTE - 1) / COILS_PER_BYTE)
                out += QStringLiteral(" (%1 where %2 are due)")
                           .arg(counted(carried, "data byte", "data bytes"))
                           .arg((asked.quantity + COILS_PER_BYTE - 1) / COILS_PER_BYTE);
        } else {
            // Five data bytes make 2 registers. If the request asked for 3, the note says that 6
            // bytes are due; without a matching request there is no due number, and the odd byte
            // is mentioned instead.
            const int registers = carried / 2;
            const int shown = fits ? std::min(asked.quantity, registers) : registers;
            out = fits ? QStringLiteral("%1 from %2%3")
                             .arg(unitCount(function, asked.quantity))
                             .arg(asked.address)
                             .arg(listed(registerList(b.data() + 3, shown, format)))
                       : unitCount(function, registers)
                    + listed(registerList(b.data() + 3, shown, format));
            if (fits && carried != 2 * asked.quantity)
                out += QStringLiteral(" (%1 where %2 are due)")
                           .arg(counted(carried, "data byte", "data bytes"))
                           .arg(2 * asked.quantity);
            else if (!fits && carried % 2 != 0)
                out += QStringLiteral(" (and a byte more)");
        }
        // This compares the reply's own byte count with the data that came, apart from what the
        // request asked for, so both notes can appear on one reply.
        if (byteCount != carried)
            out += QStringLiteral(" (byte count %1, %2)")
                       .arg(byteCount)
                       .arg(counted(carried, "data byte", "data bytes"));
        return out;
    }
    const bool known = function == FC_WRITE_SINGLE_COIL || function == FC_WRITE_SINGLE_REGISTER
        || function == FC_WRITE_MULTIPLE_COILS || function == FC_WRITE_MULTIPLE_REGISTERS;
    if (!known)
        return unknownFunction(b);
    if (n < 6)
        return tooShortFields(function, n);
    // Replies to writes repeat the address, then the value for a single write or the quantity for
    // a multiple one. The values of a multiple write are not sent back, so only their number can
    // be told.
    const int address = wordAt(b, 2);
    const int value = wordAt(b, 4);
    switch (function) {
    case FC_WRITE_SINGLE_COIL:
        if (value == 0xFF00 || value == 0x0000)
            return QStringLiteral("wrote coil %1 %2").arg(address).arg(onOff(value == 0xFF00));
        return QStringLiteral("wrote coil %1 %2 (neither on nor off)")
            .arg(address)
            .arg(registerHexText(static_cast<quint16>(value)));
    case FC_WRITE_SINGLE_REGISTER:
        return QStringLiteral("wrote register %1: %2").arg(address).arg(oneRegister(value, format));
    default:
        return QStringLiteral("wrote %1 at %2").arg(unitCount(function, value)).arg(address);
    }
}

// Two digits, the high one first. lrc must lie within 0 to 255, so that lrc >> 4 is a single
// digit.
QString lrcChars(int lrc)
{
    return QString(QLatin1Char(hexDigitChar(lrc >> 4))) + QLatin1Char(hexDigitChar(lrc & 0xF));
}

}  // namespace

QString frameFaultName(FrameFault fault)
{
    switch (fault) {
    case FrameFault::None:
        return QString();
    case FrameFault::TooShort:
        return QStringLiteral("too short");
    case FrameFault::NoStart:
        return QStringLiteral("no \":\" first");
    case FrameFault::NoEnd:
        return QStringLiteral("no CR LF last");
    case FrameFault::OddLength:
        return QStringLiteral("odd length");
    case FrameFault::NotHex:
        return QStringLiteral("not hex");
    case FrameFault::LowercaseLrc:
        return QStringLiteral("lowercase LRC");
    case FrameFault::BadLrc:
        return QStringLiteral("bad LRC");
    }
    // Reached for a value that no case above names, and gives the same empty text as None.
    return QString();
}

// Length, delimiters and characters are checked first, and a fault there ends the reading with the
// reason as the words. An odd length or a fault in the LRC is noted, and the fields are read all
// the same. request matters only for a frame to the master and may be empty.
FrameReading readFrame(const QByteArray &frame, FrameDirection direction, const QByteArray &request,
                       const WordsFormat &format)
{
    FrameReading r;
    const int length = frame.size();
    const int shortest = direction == FrameDirection::ToSlave ? MIN_REQUEST_CHARS : MIN_REPLY_CHARS;
    // Fills in the reading for a frame that cannot be decoded; station, function and exception
    // keep their initial values.
    const auto refused = [&r](FrameFault fault, const QString &why) {
        r.fault = fault;
        r.what = QStringLiteral("%1: %2").arg(frameFaultName(fault), why);
        r.words = r.what;
        return r;
    };
    // This comes first because the positions counted from the end below, and the station and
    // function bytes read later, rely on the minimum length.
    if (length < shortest)
        return refused(FrameFault::TooShort,
                       QStringLiteral("%1 where a %2 has at least %3")
                           .arg(counted(length, "character", "characters"))
                           .arg(latin1(direction == FrameDirection::ToSlave ? "request" : "reply"))
                           .arg(shortest));
    if (frame.at(0) != FRAME_START)
        return refused(FrameFault::NoStart,
                       QStringLiteral("it begins with %1").arg(quotedBytes(frame.left(1))));
    if (frame.at(length - 2) != FRAME_CR || frame.at(length - 1) != FRAME_LF)
        return refused(FrameFault::NoEnd,
                       QStringLiteral("it ends in %1").arg(quotedBytes(frame.right(2))));
    // A frame with an odd number of characters between ":" and CR LF is read
    // as the driver reads it: the character just before the LRC belongs to
    // no byte.
    QByteArray read = frame;
    QString oddNote;
    // With 18 characters, 15 stand between ":" and CR LF. The one at position 13 is dropped, and
    // the LRC at 14 and 15 is kept with CR LF, which leaves 17 characters to decode.
    if ((length - FRAME_ENVELOPE_CHARS) % 2 != 0) {
        oddNote = QStringLiteral("odd length: %1 between \":\" and CR LF, %2 belongs to no byte")
                      .arg(counted(length - 3, "character", "characters"))
                      .arg(quotedBytes(frame.mid(length - 5, 1)));
        read = frame.left(length - 5) + frame.mid(length - 4);
    }
    const int readLength = read.size();
    // CR LF is left out of the loop. Positions are reported as in the frame received, so those
    // after a dropped character move up by one: in a frame of 18, position 13 of what is read was
    // position 14.
    for (int i = 1; i < readLength - 2; ++i) {
        if (!isHexDigitChar(static_cast<unsigned char>(read.at(i))))
            return refused(FrameFault::NotHex,
                           QStringLiteral("%1 at position %2")
                               .arg(quotedBytes(read.mid(i, 1)))
                               .arg(oddNote.isEmpty() || i < length - 5 ? i : i + 1));
    }
    // Two characters make a byte once ":", the LRC and CR LF are taken off: a request of 17
    // characters gives (17 - 5) / 2 = 6 bytes.
    Bytes bytes(static_cast<size_t>((readLength - FRAME_ENVELOPE_CHARS) / 2));
    int count = 0;
    const int decoded = decodeFrame(read.constData(), readLength, bytes.data(),
                                    static_cast<int>(bytes.size()), &count);
    bytes.resize(static_cast<size_t>(count));
    // Computed afresh from the decoded bytes, so that the notes can show the LRC that is due
    // beside the one sent.
    const int due = lrcValue(bytes.data(), static_cast<uint16_t>(bytes.size()));
    const QString sent = latin1(read.mid(readLength - 4, 2).constData());
    QString lrcNote;
    if (decoded == FRAME_BAD_LRC) {
        r.fault = FrameFault::BadLrc;
        lrcNote = QStringLiteral("bad LRC: %1 where %2 is due").arg(sent, lrcChars(due));
    } else if (sent != sent.toUpper()) {
        // Only the two characters of the LRC are tested for case here, and only if decodeFrame()
        // did not find the LRC wrong.
        r.fault = FrameFault::LowercaseLrc;
        lrcNote = QStringLiteral("lowercase LRC: %1 where %2 is due").arg(sent, lrcChars(due));
    } else if (!oddNote.isEmpty()) {
        // One fault is kept for a frame, and a fault in the LRC goes before the odd length. The
        // odd length is still told in the words, as both notes are added below.
        r.fault = FrameFault::OddLength;
    }
    r.station = bytes[0];
    r.function = bytes[1];
    r.what = direction == FrameDirection::ToSlave
        ? requestWords(bytes, format)
        : replyWords(bytes, request, format, &r.exception);
    for (const QString &note : {oddNote, lrcNote}) {
        if (!note.isEmpty())
            r.what += QStringLiteral("; ") + note;
    }
    // what leaves the station out and words puts it in front, as in "station 1: read 10 coils from
    // 0".
    r.words = QStringLiteral("station %1: %2").arg(r.station).arg(r.what);
    return r;
}

// Gives the raw characters and then their meaning. A frame that cannot be decoded still gets its
// line, with the reason in place of the fields.
QString tracedFrame(const QByteArray &frame, FrameDirection direction, const QByteArray &request,
                    const WordsFormat &format)
{
    return quotedBytes(frame) + QStringLiteral(" -- ")
        + readFrame(frame, direction, request, format).words;
}
