// The conformance battery. Each check sends its frames through the poll's
// FrameExchange and compares what comes back with what this driver answers
// (docs/behaviour.md) or, in the generic profile, with what the Modbus
// standard asks of every slave. The expected answers are written out here
// from those rules, never taken from the driver's code.
//
// Order matters. The checks with well-formed frames run first, then the
// values written are restored, and only then come the damaged frames (a
// wrong LRC, a frame too short): a slave that stumbles over one of them must
// not spoil the other checks or the restore.
#include "conformance.h"

#include "common/text.h"
#include "poll_output.h"
#include "poll_status.h"
#include "reply_parser.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "common/modbus_names.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QMap>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Which profiles a check belongs to.
constexpr unsigned DRIVER = 1;
// The profiles are single bits, so a check for both carries their OR and runConformance picks its
// checks with one AND.
constexpr unsigned GENERIC = 2;
constexpr unsigned BOTH = DRIVER | GENERIC;

// This driver's address limits: a run of addresses ends at 59,999 at the
// most; the single writes reach 60,000.
constexpr int LAST_RUN_ADDRESS = 59999;
constexpr int LAST_SINGLE_ADDRESS = 60000;
// The highest address a two-byte field can hold. A read of 2 values from here would need 65,536,
// which no request can name.
constexpr int LAST_PROTOCOL_ADDRESS = 65535;

// The standard's limits of one request, which the restore keeps to as well.
constexpr int STD_MAX_READ_WORDS = 125;
// 2,000 bits fill 250 data bytes, just as 125 registers do.
constexpr int STD_MAX_READ_BITS = 2000;
constexpr int STD_MAX_WRITE_WORDS = 123;
// 1,968 coils pack into 246 data bytes, the same as 123 registers.
constexpr int STD_MAX_WRITE_BITS = 1968;
// What this driver serves beyond them: a reply's one-byte byte count.
constexpr int DRIVER_MAX_READ_WORDS = 127;
// 2,040 bits fill 255 bytes, the most one byte can count. 127 registers take 254 bytes, and one
// more would need 256.
constexpr int DRIVER_MAX_READ_BITS = 2040;

// No function of the standard's public codes, and long enough (17
// characters) for this driver to answer it with exception code 1.
constexpr int FC_UNASSIGNED = 0x29;
// Read exception status: 9 characters, too short for this driver's frames.
constexpr int FC_SHORT = 7;

// The requests of some checks: 200 registers from 59,900 are out of range
// and too many at once; a read of 10 registers has an "a" in its quantity.
constexpr int ADDRESS_FIRST_START = 59900;
// The run would end at 60,099, past 59,999, and 200 is above the 127 registers this driver serves.
// Both limits are broken at once, so the exception code shows which one was looked at first.
constexpr int ADDRESS_FIRST_COUNT = 200;
constexpr int LOWERCASE_READ_COUNT = 10;
// Where a write of several values carries its byte count among the message
// bytes, and how far the byte-count checks put it off.
constexpr int BYTE_COUNT_AT = 6;
// Station, function, start and quantity take bytes 0 to 5, which puts the byte count at 6. With 3
// added, 2 registers announce 7 data bytes instead of 4, and 10 coils 5 instead of 2.
constexpr int BYTE_COUNT_OFF_BY = 3;
// Register values with letters in them, for lowercase digits.
constexpr quint16 LETTERS_VALUE = 0xABCD;
// Written when the register already holds 0xABCD, since writing the same value again would show
// nothing on the read back.
constexpr quint16 LETTERS_OTHER = 0xBCDE;

constexpr int COIL_ON = 0xFF00;
constexpr int NOT_A_COIL_VALUE = 0x1234;  // neither on nor off
constexpr int COIL_OFF = 0x0000;
// Flipped into a value so that a write is always seen to change it.
constexpr quint16 WORD_FLIP = 0x5A5A;

// A restore is given up after this many requests in a row without a reply.
constexpr int RESTORE_SILENCES = 3;

// Room for the bytes of any reply the assembler passes.
constexpr int MAX_BYTES = MAX_REPLY_CHARS / 2;

// A result starts as Pass, and Run::fail and Run::skip change it from Pass alone, so the first
// finding of a check stands.
enum class Verdict { Pass, Fail, Skip };

// One exchange of a check, kept for the report. For a frame that awaited no reply, framesText
// leaves out the line about the answer.
struct Sent {
    QByteArray request;
    bool awaited = true;
    Exchanged answer;
};

// Filled through Run::current_ while the check's body runs. The frames are kept for each verdict,
// but the text and the JUnit report print them for a failure.
struct CheckResult {
    QString id;
    QString title;
    Verdict verdict = Verdict::Pass;
    QString reason;
    std::vector<Sent> frames;
    double seconds = 0;
};

// These names must stay plurals ending in one "s": quantityOf cuts the last letter to get the
// singular. Any function without a case of its own is called input registers.
QString functionName(int function)
{
    switch (function) {
    case FC_READ_COILS:
        return QStringLiteral("coils");
    case FC_READ_DISCRETE_INPUTS:
        return QStringLiteral("discrete inputs");
    case FC_READ_HOLDING_REGISTERS:
        return QStringLiteral("holding registers");
    default:
        return QStringLiteral("input registers");
    }
}

// "1 coil", "125 holding registers".
QString quantityOf(int function, int count)
{
    const QString many = functionName(function);
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? many.left(many.size() - 1) : many);
}

bool readsBits(int function)
{
    return function == FC_READ_COILS || function == FC_READ_DISCRETE_INPUTS;
}

// Bits are rounded up to whole bytes: 1 coil takes 1 byte, 2,000 take 250, 2,040 take 255, and 0
// take none. Registers take two bytes each.
int byteCountOf(int function, int quantity)
{
    return readsBits(function) ? (quantity + 7) / 8 : 2 * quantity;
}

// The high byte goes first, as Modbus sends its fields: 0x1234 is appended as 12 34. Bits above
// the lowest 16 are dropped.
void appendWord(QByteArray *bytes, int value)
{
    bytes->append(static_cast<char>((value >> 8) & 0xFF));
    bytes->append(static_cast<char>(value & 0xFF));
}

// Station, function, then two-byte fields.
QByteArray message(int station, int function, std::initializer_list<int> words)
{
    // A read of 10 registers from address 0 of station 1 becomes 01 03 00 00 00 0A. An empty list
    // leaves just the two leading bytes, which the check for an empty reply builds upon.
    QByteArray bytes;
    bytes.append(static_cast<char>(station));
    bytes.append(static_cast<char>(function));
    for (const int word : words)
        appendWord(&bytes, word);
    return bytes;
}

// Wraps message bytes as a Modbus ASCII frame: the colon, two hex digits a byte, the LRC, CR and
// LF. Six message bytes give 1 + 12 + 2 + 2 = 17 characters. The array gets its full size first
// because encodeFrame writes straight into it.
QByteArray frameOf(const QByteArray &bytes)
{
    QByteArray frame(encodedFrameLength(bytes.size()), '\0');
    encodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(),
                frame.data());
    return frame;
}

// Masked and padded so that the result has two digits whatever comes in: 10 gives "0A" and 256
// gives "00".
QByteArray hexPair(int value)
{
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

// The frame with another LRC than its bytes give.
QByteArray withWrongLrc(const QByteArray &frame)
{
    QByteArray out = frame;
    // The last four characters are the two LRC digits, then CR and LF. Adding 1 gives a value that
    // differs from the right one in each case; FF becomes 00 through the mask in hexPair, so the
    // frame keeps its length.
    const int right = frame.mid(frame.size() - 4, 2).toInt(nullptr, 16);
    out.replace(frame.size() - 4, 2, hexPair(right + 1));
    return out;
}

// The message characters in lowercase, the LRC as it was.
QByteArray withLowercaseDigits(const QByteArray &frame)
{
    // Size minus 5 leaves out the colon and the last four characters. In a frame of 17 characters
    // the 12 message digits are lowered; the LRC stays valid, since it is computed from the bytes
    // and not from the characters.
    return frame.left(1) + frame.mid(1, frame.size() - 5).toLower() + frame.right(4);
}

// An LRC made of digits alone comes back unchanged, so the caller has to look for a frame whose
// LRC has a letter.
QByteArray withLowercaseLrc(const QByteArray &frame)
{
    return frame.left(frame.size() - 4) + frame.mid(frame.size() - 4, 2).toLower() + frame.right(2);
}

// Just a to f count, the letters a hex digit can be. Empty input gives false, which the search in
// the lowercase-lrc check needs to make its first turn.
bool hasLowercase(const QByteArray &bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'a' && c <= 'f'; });
}

struct Decoded {
    int result = FRAME_UNDELIMITED;
    QByteArray bytes;
};

// The array holds as many bytes as the longest reply the assembler passes can carry. Callers that
// read single bytes look at the result and the size first.
Decoded decoded(const QByteArray &frame)
{
    unsigned char bytes[MAX_BYTES];
    int count = 0;
    Decoded d;
    d.result = decodeFrame(frame.constData(), frame.size(), bytes, MAX_BYTES, &count);
    d.bytes = QByteArray(reinterpret_cast<const char *>(bytes), count);
    return d;
}

// The cast keeps bytes from 0x80 up positive. With a signed char, 0x83 would come out negative and
// a comparison with a function code plus the exception flag would fail. The position must lie
// within the array, so callers test the size beforehand.
int byteAt(const QByteArray &bytes, int at) { return static_cast<unsigned char>(bytes.at(at)); }

QString plural(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

// A frame as the report shows it: quoted, and a long one cut in the middle.
QString shownFrame(const QByteArray &frame)
{
    // A write of 123 registers has 253 message bytes and so 511 characters; the report shows the
    // first 60, the last 24 and the total. The two pieces are quoted apart, and the closing quote
    // of the first and the opening one of the second are cut off, so that the result reads as one
    // quoted text.
    constexpr int LONGEST = 100;
    if (frame.size() <= LONGEST)
        return quotedBytes(frame);
    return QStringLiteral("%1...%2 (%3 characters)")
        .arg(quotedBytes(frame.left(60)).chopped(1), quotedBytes(frame.right(24)).mid(1))
        .arg(frame.size());
}

// Four digits at all times: 0 is shown as 0x0000 and 171 as 0x00AB.
QString hexWord(int value)
{
    return QStringLiteral("0x")
        + QString::number(value & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// A check: its name, what it expects in a sentence, the profiles it belongs
// to, and its body.
class Run;
// Titles are fixed when the battery is built, so an outcome that depends on the profile is put
// into words there, while the body asks Run::driver() when it runs. Checks marked damaged must
// stand behind all the others in the battery, because runConformance restores just before the
// first of them.
struct Check {
    QString id;
    QString title;
    unsigned profiles;
    std::function<void(Run &)> body;
    bool damaged = false;  // sends a damaged frame: runs after the restore
};

// Holds what the checks of one run share. A body takes scratch addresses, marks them as touched,
// sends through ask or send, and hands the answer to an expect method, which decodes it and
// records a mismatch through fail. Beside this, each register and coil read goes past the saved
// values, so the maps of dirty addresses tell the restore what it still has to write.
class Run {
public:
    // The other station is the next number, with 247 followed by 1: station 1 gives 2, and 247 %
    // 247 + 1 gives 1. It stays within the valid 1 to 247 and differs from the station checked.
    // Options, exchange and stop flag are kept as references, so they must outlive the run.
    Run(const PollOptions &options, FrameExchange &exchange, const volatile std::sig_atomic_t &stop)
        : station(options.station), other(options.station % 247 + 1), options_(options),
          conformance_(options.conformance), exchange_(exchange), stop_(stop)
    {
    }

    bool driver() const { return conformance_.profile == ConformanceProfile::Driver; }
    bool stopped() const { return stop_ != 0; }
    // Six significant digits without trailing zeros: half a second is shown as "0.5 s".
    QString timeoutText() const
    {
        return QStringLiteral("%1 s").arg(QString::number(options_.timeoutSeconds, 'g', 6));
    }

    // --- running a check --------------------------------------------------

    CheckResult runCheck(const Check &check)
    {
        CheckResult result;
        result.id = check.id;
        result.title = check.title;
        // From here fail, skip and send write into this local result. The pointer must be cleared
        // before the return, both because the result goes away and because the restore, which
        // belongs to no check, uses the same read methods.
        current_ = &result;
        QElapsedTimer clock;
        clock.start();
        // Once a slave has gone silent after a wrong LRC, the remaining damaged frames would each
        // fail for that same cause. They are skipped with the cause named instead.
        if (check.damaged && stuck_) {
            skip(QStringLiteral("the slave stopped answering after a frame with a wrong LRC "
                                "(after-bad-lrc)"));
        } else {
            check.body(*this);
        }
        // An interruption replaces whatever verdict the body reached, a failure as well: with an
        // exchange broken off, neither a pass nor a failure is proved. The expect methods return
        // false without a reason in that case and leave the verdict to this step.
        if (interruptedDuring_) {
            result.verdict = Verdict::Skip;
            result.reason = QStringLiteral("interrupted");
        }
        interruptedDuring_ = false;
        // The time covers the whole body, so reads that prepare a write and reads that check it
        // are included, as is a timeout waited out for silence.
        result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        current_ = nullptr;
        return result;
    }

    // Keeps the first reason. A body may go on after a failure, and what then goes wrong is
    // usually a consequence. Outside a check there is no current result and the call does nothing,
    // which lets restore() use readWords and readBits without failing a check.
    void fail(const QString &reason)
    {
        if (current_ != nullptr && current_->verdict == Verdict::Pass) {
            current_->verdict = Verdict::Fail;
            current_->reason = reason;
        }
    }
    // Works on a check that still passes, so a failure found earlier cannot be turned into a skip.
    void skip(const QString &reason)
    {
        if (current_ != nullptr && current_->verdict == Verdict::Pass) {
            current_->verdict = Verdict::Skip;
            current_->reason = reason;
        }
    }
    bool ok() const { return current_ == nullptr || current_->verdict == Verdict::Pass; }
    // Called by after-bad-lrc; the mark holds for the rest of the run.
    void markStuck() { stuck_ = true; }

    // Sends a frame and waits for the reply; recorded for the check's report.
    // After a stop signal nothing more is sent but for the restore, which a
    // second stop signal ends, and so does a slave that no longer answers.
    Exchanged send(const QByteArray &frame, bool awaitReply = true)
    {
        Exchanged answer;
        // The stop flag is compared as a count. One signal ends the checks, but the restore goes
        // on until the second, since giving up there would leave changed values in the slave.
        const int stopAt = restoring_ ? 2 : 1;
        // Nothing is sent here; the answer is marked as interrupted so that callers give up
        // without blaming the slave. The count of silences can hold up just a restore: it rises
        // while restoring_ is set, and restore() puts it back to 0 at its end.
        if (stop_ >= stopAt || silentInRestore_ >= RESTORE_SILENCES) {
            answer.interrupted = true;
        } else {
            answer = exchange_.exchange(frame, awaitReply, stopAt);
            // Any reply puts the count back to 0, so three silences have to follow each other:
            // silent, silent, answered, silent leaves it at 1.
            if (restoring_ && awaitReply)
                silentInRestore_ = answer.replied() ? 0 : silentInRestore_ + 1;
        }
        if (answer.interrupted)
            interruptedDuring_ = true;
        // A frame held back by the test above is recorded too, but runCheck then turns the check
        // into a skip, and skipped checks print no frames.
        if (current_ != nullptr)
            current_->frames.push_back(Sent{frame, awaitReply, answer});
        return answer;
    }
    // Adds a right LRC to the message bytes. Frames that must differ in their characters, such as
    // lowercase digits or a wrong LRC, are built by the caller and go through send.
    Exchanged ask(const QByteArray &bytes) { return send(frameOf(bytes)); }

    // What came back, in words.
    QString described(const Exchanged &x) const
    {
        // The order of these tests matters. A failed or interrupted exchange is told first, since
        // whatever the assembler holds then says little about the slave; then a whole reply, then
        // a partial one, then a closed line. The timeout is what is left when none of them
        // applies.
        if (x.failure != ExchangeFailure::None)
            return x.error;
        if (x.interrupted)
            return QStringLiteral("interrupted");
        if (x.replied()) {
            const QByteArray &frame = x.assembler.frame();
            const Decoded d = decoded(frame);
            // Told apart from other damage because the reply's shape is right and just its check
            // digits are off. The test below covers the rest, and also a frame of fewer than two
            // bytes, which has no station and function to show.
            if (d.result == FRAME_BAD_LRC)
                return QStringLiteral("a reply with a wrong LRC");
            if (d.result != FRAME_DECODED || d.bytes.size() < 2)
                return QStringLiteral("a malformed reply");
            // An exception reply is three bytes: station, function with the flag set, code. 01 83
            // 02 is told as exception 2 from station 1. Without the size test, byte 2 could be
            // read past the end of a shorter reply.
            if ((byteAt(d.bytes, 1) & FC_EXCEPTION_FLAG) != 0 && d.bytes.size() == 3)
                return QStringLiteral("exception %1 (%2) from station %3")
                    .arg(byteAt(d.bytes, 2))
                    .arg(latin1(exceptionName(byteAt(d.bytes, 2))))
                    .arg(byteAt(d.bytes, 0));
            return QStringLiteral("a reply of %1 for function %2 from station %3")
                .arg(plural(d.bytes.size(), "byte", "bytes"))
                .arg(byteAt(d.bytes, 1))
                .arg(byteAt(d.bytes, 0));
        }
        // Some characters came but did not make a whole reply; their number helps to tell noise
        // from a reply that broke off.
        if (!x.assembler.frame().isEmpty())
            return QStringLiteral("a reply cut short (%1)")
                .arg(plural(x.assembler.frame().size(), "character", "characters"));
        if (x.closed)
            return options_.target.isTcp() ? QStringLiteral("the connection closed without a reply")
                                           : QStringLiteral("the device went away without a reply");
        return QStringLiteral("no reply within %1").arg(timeoutText());
    }

    // --- what a reply must be ---------------------------------------------

    // Nothing at all within the timeout.
    bool expectSilence(const Exchanged &x, const QString &why)
    {
        // An interrupted wait proves no silence, so the result is false, yet without a failure;
        // runCheck marks the check as skipped.
        if (x.interrupted)
            return false;
        // Silence means a working line on which not one character came. A failed exchange, a
        // closed connection or a piece of a frame all count against it, so a dead line cannot pass
        // for a slave that rightly keeps quiet.
        if (x.failure == ExchangeFailure::None && !x.replied() && x.assembler.frame().isEmpty()
            && !x.closed)
            return true;
        fail(QStringLiteral("expected no reply (%1), got %2").arg(why, described(x)));
        return false;
    }

    // A decoded reply from this station, or a failure named.
    bool replyBytes(const Exchanged &x, const QString &expected, QByteArray *bytes)
    {
        // Common first step of the expect methods below. The output is set just when the result is
        // true, and it then has at least two bytes, with the station checked: callers may read the
        // function at byte 1 without a test of their own, but not byte 2.
        if (x.interrupted)
            return false;
        if (!x.replied()) {
            fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
            return false;
        }
        const Decoded d = decoded(x.assembler.frame());
        if (d.result != FRAME_DECODED || d.bytes.size() < 2) {
            fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
            return false;
        }
        // On a line shared by several slaves a well-formed reply may come from another one, so the
        // station is compared before the contents are judged.
        if (byteAt(d.bytes, 0) != station) {
            fail(QStringLiteral("expected %1 from station %2, got a reply from station %3")
                     .arg(expected)
                     .arg(station)
                     .arg(byteAt(d.bytes, 0)));
            return false;
        }
        *bytes = d.bytes;
        return true;
    }

    // This driver writes every reply but the echo in capitals.
    bool expectCapitals(const Exchanged &x)
    {
        // Applies to the driver profile alone. It looks at the characters as received, because
        // decoding would hide the difference between "0A" and "0a".
        if (driver() && hasLowercase(x.assembler.frame())) {
            fail(QStringLiteral("the reply is written with lowercase digits; this driver writes "
                                "capitals"));
            return false;
        }
        return true;
    }

    bool expectException(const Exchanged &x, int function, int code)
    {
        // A right answer is exactly three bytes with the flag added to the function: a refused
        // read of function 3 must bring 83. The remaining cases just choose the wording of the
        // failure, so that a wrong code, a wrong function and an ordinary reply can be told apart
        // in the report.
        const QString expected =
            QStringLiteral("exception %1 (%2)").arg(code).arg(latin1(exceptionName(code)));
        QByteArray bytes;
        if (!replyBytes(x, expected, &bytes))
            return false;
        if (bytes.size() == 3 && byteAt(bytes, 1) == (function | FC_EXCEPTION_FLAG)
            && byteAt(bytes, 2) == code)
            return expectCapitals(x);
        if (bytes.size() == 3 && (byteAt(bytes, 1) & FC_EXCEPTION_FLAG) != 0) {
            // The flag is taken off again before the function is shown, so 0x84 is told as
            // function 4.
            if (byteAt(bytes, 1) != (function | FC_EXCEPTION_FLAG))
                fail(QStringLiteral("expected %1 for function %2, got an exception reply for "
                                    "function %3")
                         .arg(expected)
                         .arg(function)
                         .arg(byteAt(bytes, 1) & ~FC_EXCEPTION_FLAG));
            else
                fail(QStringLiteral("wrong exception code: expected %1, got %2")
                         .arg(expected, described(x)));
            return false;
        }
        fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
        return false;
    }

    // Exactly these reply bytes.
    bool expectBytes(const Exchanged &x, const QByteArray &expected, const QString &what)
    {
        // The expected bytes include station and function, as message() builds them. They are
        // compared decoded, and the case of the digits is looked at afterwards, so a wrong content
        // is reported before a wrong style.
        QByteArray bytes;
        if (!replyBytes(x, what, &bytes))
            return false;
        if (bytes != expected) {
            fail(QStringLiteral("expected %1 %2, got %3")
                     .arg(what, shownFrame(frameOf(expected)), described(x)));
            return false;
        }
        return expectCapitals(x);
    }

    // Functions 5 and 6 are answered with the request: in this driver the
    // very characters (lowercase digits and extra characters included), in
    // the standard the same bytes.
    bool expectEcho(const Exchanged &x, const QByteArray &request)
    {
        // Does not go through expectCapitals: a request in lowercase must come back in lowercase.
        QByteArray bytes;
        if (!replyBytes(x, QStringLiteral("the request itself back"), &bytes))
            return false;
        // The driver profile compares the received characters with the sent ones, which also
        // catches digits changed to capitals. The generic profile decodes both sides, so there a
        // slave may write the same bytes in another case.
        if (driver() ? x.assembler.frame() != request : bytes != decoded(request).bytes) {
            fail(QStringLiteral("wrong echo: expected the request itself back%1, got %2")
                     .arg(driver() ? QStringLiteral(", character for character") : QString(),
                          described(x)));
            return false;
        }
        return true;
    }

    // A read reply carrying byteCount data bytes.
    bool expectRead(const Exchanged &x, int function, int byteCount, QByteArray *data = nullptr)
    {
        const QString expected = QStringLiteral("a reply with byte count %1").arg(byteCount);
        QByteArray bytes;
        if (!replyBytes(x, expected, &bytes))
            return false;
        // An exception reply has three bytes as well, with the code where a read reply has its
        // byte count. It is picked out first so that it is reported as an exception and not as an
        // odd byte count.
        if (bytes.size() == 3 && (byteAt(bytes, 1) & FC_EXCEPTION_FLAG) != 0) {
            fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
            return false;
        }
        // The size test stands before the look at byte 2, which a reply of two bytes lacks. The
        // count field must match the expectation and the data must match the count: 10 registers
        // need byte count 20 and 23 bytes in all.
        if (byteAt(bytes, 1) != function || bytes.size() < 3 || byteAt(bytes, 2) != byteCount
            || bytes.size() != 3 + byteCount) {
            fail(QStringLiteral("expected %1 for function %2, got %3")
                     .arg(expected)
                     .arg(function)
                     .arg(bytes.size() >= 3
                              ? QStringLiteral("function %1, byte count %2 and %3")
                                    .arg(byteAt(bytes, 1))
                                    .arg(byteAt(bytes, 2))
                                    .arg(plural(bytes.size() - 3, "data byte", "data bytes"))
                              : described(x)));
            return false;
        }
        // On success the data is exactly byteCount bytes long, which readWords and readBits depend
        // on when they index it. Callers that just judge the reply leave the pointer null.
        if (data != nullptr)
            *data = bytes.mid(3);
        return expectCapitals(x);
    }

    // --- the scratch ranges -----------------------------------------------

    bool scratch(bool words, int count, int *start)
    {
        // Gives the start of the first range with enough room, so checks that ask for the same
        // number of values work on the same addresses. Just the part up to 59,999 counts: a range
        // of 20 from 59,990 has room for 10. Without a fitting range the check is skipped, since
        // that is a matter of the options and not of the slave.
        const QVector<AddressRange> &ranges =
            words ? conformance_.scratchWords : conformance_.scratchBits;
        for (const AddressRange &r : ranges) {
            // Clear of 60,000 and above, which not every request reaches.
            if (r.first <= LAST_RUN_ADDRESS
                && std::min(r.last(), LAST_RUN_ADDRESS) - r.first + 1 >= count) {
                *start = r.first;
                return true;
            }
        }
        skip(QStringLiteral("needs %1 (--%2)")
                 .arg(plural(count, words ? "scratch register" : "scratch coil",
                             words ? "scratch registers" : "scratch coils"))
                 .arg(QString::fromLatin1(words ? "scratch-words" : "scratch-bits")));
        return false;
    }
    bool scratchCovering(bool words, int from, int to)
    {
        // The whole span must lie in one range; two ranges that meet in the middle do not count.
        // The hint gives the start as the user counts: for addresses 59,999 to 60,001 it names
        // 60000:3, or 59999:3 when counting from zero.
        const QVector<AddressRange> &ranges =
            words ? conformance_.scratchWords : conformance_.scratchBits;
        for (const AddressRange &r : ranges) {
            if (r.covers(from, to))
                return true;
        }
        skip(QStringLiteral("needs scratch %1 at addresses %2 to %3 (--%4 %5:%6, as -r counts)")
                 .arg(QString::fromLatin1(words ? "registers" : "coils"))
                 .arg(from)
                 .arg(to)
                 .arg(QString::fromLatin1(words ? "scratch-words" : "scratch-bits"))
                 .arg(from + (options_.zeroBased ? 0 : 1))
                 .arg(to - from + 1));
        return false;
    }

    // Reads words or bits in requests the standard allows, and notes which
    // of the values saved for the restore are back to what they were.
    bool readWords(int start, int count, QVector<quint16> *values)
    {
        values->clear();
        // Longer runs are split into requests of at most 125 registers: 300 become 125, 125 and
        // 50. On a failure the output may hold the values of the requests before it, so callers
        // must not use it then.
        for (int at = start; at < start + count; at += STD_MAX_READ_WORDS) {
            const int n = std::min(STD_MAX_READ_WORDS, start + count - at);
            QByteArray data;
            if (!expectRead(ask(message(station, FC_READ_HOLDING_REGISTERS, {at, n})),
                            FC_READ_HOLDING_REGISTERS, 2 * n, &data)) {
                // The failure names the reply alone; the prefix adds which addresses were being
                // read, which matters when the read follows a write.
                amendFailure(
                    QStringLiteral("reading registers at %1 to %2: ").arg(at).arg(at + n - 1));
                return false;
            }
            // Each register is two bytes, high byte first: AB CD gives 256 * 0xAB + 0xCD = 0xABCD.
            // expectRead has made sure that 2 * n bytes are there.
            for (int i = 0; i < n; ++i)
                values->append(
                    static_cast<quint16>(256 * byteAt(data, 2 * i) + byteAt(data, 2 * i + 1)));
        }
        // Done after the last request has succeeded, so a run that was read in part leaves the
        // dirty marks as they were.
        noteRead(&savedWords_, &dirtyWords_, start, *values);
        return true;
    }
    bool readBits(int start, int count, QVector<quint16> *values)
    {
        values->clear();
        for (int at = start; at < start + count; at += STD_MAX_READ_BITS) {
            const int n = std::min(STD_MAX_READ_BITS, start + count - at);
            QByteArray data;
            if (!expectRead(ask(message(station, FC_READ_COILS, {at, n})), FC_READ_COILS,
                            (n + 7) / 8, &data)) {
                amendFailure(QStringLiteral("reading coils at %1 to %2: ").arg(at).arg(at + n - 1));
                return false;
            }
            // The first coil is the lowest bit of the first byte: coil 10 of a request is bit 2 of
            // byte 1. Each value becomes 0 or 1, the form that changed() and the restore expect.
            // The padding bits of the last byte are ignored.
            for (int i = 0; i < n; ++i)
                values->append(static_cast<quint16>((byteAt(data, i / 8) >> (i % 8)) & 1));
        }
        noteRead(&savedBits_, &dirtyBits_, start, *values);
        return true;
    }

    // Reads what the addresses hold before a write; the first value read
    // at an address is the one the restore writes back.
    bool prepare(bool words, int start, int count, QVector<quint16> *current)
    {
        // Must run before touched(), which marks just addresses with a saved value. If the read
        // fails nothing is saved, and the check has to end without its write, or the old value
        // would be lost.
        if (!(words ? readWords(start, count, current) : readBits(start, count, current)))
            return false;
        QMap<int, quint16> &saved = words ? savedWords_ : savedBits_;
        for (int i = 0; i < count; ++i) {
            // Checks share scratch addresses, so a later one may read what an earlier one has
            // written. If a register held 7 and now holds 0x5A5D, the saved value must stay 7.
            if (!saved.contains(start + i))
                saved.insert(start + i, current->at(i));
        }
        return true;
    }
    // Scratch addresses for a check that writes count values, and what
    // they hold now; false (the check skipped or failed) if there are none.
    bool take(bool words, int count, int *start, QVector<quint16> *current)
    {
        // The order counts: scratch() sets the start that prepare() then reads from.
        return scratch(words, count, start) && prepare(words, *start, count, current);
    }

    // A write to these addresses is about to be sent (whether or not it is
    // meant to be carried out).
    void touched(bool words, int start, int count)
    {
        // Called before the request goes out, because a write can take effect although it should
        // be refused or its reply gets lost. The mark goes away when a later read finds the saved
        // value again. Addresses without a saved value are passed over, as there would be nothing
        // to write back.
        QMap<int, quint16> &saved = words ? savedWords_ : savedBits_;
        QMap<int, bool> &dirty = words ? dirtyWords_ : dirtyBits_;
        for (int a = start; a < start + count; ++a) {
            if (saved.contains(a))
                dirty.insert(a, true);
        }
    }

    // The values read back must be these.
    bool expectValues(bool words, int start, const QVector<quint16> &expected, const QString &what)
    {
        // Reading back has a second effect: through noteRead it updates the dirty marks, so a
        // refused write that changed nothing needs no restore.
        QVector<quint16> got;
        if (!(words ? readWords(start, expected.size(), &got)
                    : readBits(start, expected.size(), &got)))
            return false;
        for (int i = 0; i < expected.size(); ++i) {
            // Stops at the first difference; one address with the value found and the value due is
            // enough for the report.
            if (got.at(i) != expected.at(i)) {
                const QString shown = words ? hexWord(got.at(i)) : QString::number(got.at(i));
                const QString due =
                    words ? hexWord(expected.at(i)) : QString::number(expected.at(i));
                fail(
                    QStringLiteral("%1: %2 %3 holds %4, %5 is due")
                        .arg(what,
                             QString::fromLatin1(words ? "register at address" : "coil at address"))
                        .arg(start + i)
                        .arg(shown, due));
                return false;
            }
        }
        return true;
    }

    // --- the restore --------------------------------------------------------

    // Writes every value the run may have changed back and reads it back.
    // Returns what could not be restored, one text an address.
    QStringList restore()
    {
        // Runs outside any check, so failed reads in here leave no verdict and the returned texts
        // are the sole result. It may be called more than once: each call writes just what is
        // dirty at that time. While the flag is set, send follows the rules for the restore.
        restoring_ = true;
        QStringList problems;
        restoreArea(true, &problems);
        restoreArea(false, &problems);
        // A reason is put in front when something is left over. A second signal that comes after
        // all values are back changes nothing in the result.
        if (!problems.isEmpty() && stop_ >= 2)
            problems.prepend(QStringLiteral("the restore was given up at a second stop signal"));
        else if (!problems.isEmpty() && silentInRestore_ >= RESTORE_SILENCES)
            problems.prepend(
                QStringLiteral("the restore was given up: the slave stopped answering"));
        // Both must be put back, because damaged-frame checks follow the first restore. With the
        // flag left on they would ignore the first stop signal, and with three silences still
        // counted nothing more would be sent.
        restoring_ = false;
        silentInRestore_ = 0;
        return problems;
    }
    // Counts addresses, not writes: a register used by ten checks is one entry.
    int writtenWords() const { return savedWords_.size(); }
    int writtenBits() const { return savedBits_.size(); }
    // Decides whether the report has a line for the restore at all; a run without scratch
    // addresses has none.
    bool wroteAnything() const { return !savedWords_.isEmpty() || !savedBits_.isEmpty(); }

    const PollOptions &options() const { return options_; }

private:
    void amendFailure(const QString &prefix)
    {
        // Acts just on a failure, so an interrupted read, which has recorded no reason, gets no
        // prefix.
        if (current_ != nullptr && current_->verdict == Verdict::Fail)
            current_->reason.prepend(prefix);
    }

    static void noteRead(const QMap<int, quint16> *saved, QMap<int, bool> *dirty, int start,
                         const QVector<quint16> &values)
    {
        // Sets or clears the mark according to what the slave holds now: with 7 saved, reading 7
        // clears it and reading 8 sets it, even where no write had been noted. Addresses that were
        // not saved are left out.
        for (int i = 0; i < values.size(); ++i) {
            const auto it = saved->constFind(start + i);
            if (it != saved->constEnd())
                dirty->insert(start + i, it.value() != values.at(i));
        }
    }

    void restoreArea(bool words, QStringList *problems)
    {
        QMap<int, bool> &dirty = words ? dirtyWords_ : dirtyBits_;
        const QMap<int, quint16> &saved = words ? savedWords_ : savedBits_;
        // A copy of the addresses, since the read-back below changes the marks while the list is
        // still needed for the report. The map gives its keys in ascending order, which the search
        // for consecutive runs depends on.
        std::vector<int> addresses;
        for (auto it = dirty.constBegin(); it != dirty.constEnd(); ++it) {
            if (it.value())
                addresses.push_back(it.key());
        }
        // Runs of consecutive addresses, each written in requests the
        // standard allows; one that is not confirmed, value by value.
        const int most = words ? STD_MAX_WRITE_WORDS : STD_MAX_WRITE_BITS;
        for (size_t i = 0; i < addresses.size();) {
            // Stretches the run while addresses follow each other and the request has room. 100,
            // 101, 102 and 200 become one write of three and one of one; 124 registers in a row
            // become 123 and 1.
            size_t j = i + 1;
            while (j < addresses.size() && addresses[j] == addresses[j - 1] + 1
                   && static_cast<int>(j - i) < most)
                ++j;
            const int start = addresses[i];
            const int count = static_cast<int>(j - i);
            QVector<quint16> values;
            for (int k = 0; k < count; ++k)
                values.append(saved.value(start + k));
            // A slave may refuse the multiple write or lose one reply, so each value is then sent
            // by itself. The results of these single writes are not looked at: the read-back below
            // decides what counts as restored.
            if (!writeMany(words, start, values)) {
                for (int k = 0; k < count; ++k)
                    writeOne(words, start + k, values.at(k));
            }
            i = j;
        }
        // Read back what was written: the reads clear what is restored.
        for (size_t i = 0; i < addresses.size();) {
            size_t j = i + 1;
            // No limit on the length here, unlike in the loop above, because readWords and
            // readBits split a long run themselves.
            while (j < addresses.size() && addresses[j] == addresses[j - 1] + 1)
                ++j;
            QVector<quint16> got;
            const int start = addresses[i];
            const int count = static_cast<int>(j - i);
            // If the read fails it is not known what the slave holds. The whole run is then
            // reported, including a part that may have been put right, rather than taken as
            // restored.
            if (!(words ? readWords(start, count, &got) : readBits(start, count, &got))) {
                for (int k = 0; k < count; ++k)
                    dirty.insert(start + k, true);
            }
            i = j;
        }
        for (const int a : addresses) {
            // Looks at the marks after the read-back: a value that came back right has cleared its
            // own mark, and what is still set goes into the report with the value to be entered by
            // hand.
            if (dirty.value(a)) {
                problems->append(
                    QStringLiteral("%1 at address %2 (reference %3) should hold %4 again")
                        .arg(QString::fromLatin1(words ? "register" : "coil"))
                        .arg(a)
                        .arg(a + (options_.zeroBased ? 0 : 1))
                        .arg(words ? hexWord(saved.value(a)) : QString::number(saved.value(a))));
            }
        }
    }

    bool writeMany(bool words, int start, const QVector<quint16> &values)
    {
        const int function = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        const Exchanged x = ask(writeManyMessage(station, words, start, values));
        // Confirmed means that the reply repeats station, function, start and quantity. An
        // exception, silence or another content gives false, and the caller goes on value by
        // value.
        return x.replied()
            && decoded(x.assembler.frame()).bytes
            == message(station, function, {start, values.size()});
    }
    bool writeOne(bool words, int address, quint16 value)
    {
        // A saved coil is 0 or 1, but function 5 carries it as 0xFF00 or 0x0000, so the value has
        // to be translated.
        const QByteArray request =
            frameOf(message(station, words ? FC_WRITE_SINGLE_REGISTER : FC_WRITE_SINGLE_COIL,
                            {address, words ? value : (value != 0 ? COIL_ON : COIL_OFF)}));
        const Exchanged x = send(request);
        return x.replied() && decoded(x.assembler.frame()).bytes == decoded(request).bytes;
    }

public:
    // Function 16 or 15 with these values, its byte count right.
    static QByteArray writeManyMessage(int to, bool words, int start,
                                       const QVector<quint16> &values)
    {
        // The receiving station is an argument because the broadcast checks send to station 0.
        // Without values the message ends with a byte count of 0 and no data, which is the form of
        // the checks with quantity 0.
        QByteArray bytes =
            message(to, words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS,
                    {start, values.size()});
        if (words) {
            bytes.append(static_cast<char>(2 * values.size()));
            for (const quint16 v : values)
                appendWord(&bytes, v);
        } else {
            // The last byte is padded: 10 coils take 2 bytes, of which the second carries two.
            const int count = (values.size() + 7) / 8;
            bytes.append(static_cast<char>(count));
            for (int j = 0; j < count; ++j) {
                int packed = 0;
                // The first coil goes into the lowest bit, the reverse of the unpacking in
                // readBits: on, off, on gives 0x05. The loop stops at the last value, so padding
                // bits stay 0.
                for (int k = 0; k < 8 && 8 * j + k < values.size(); ++k)
                    packed |= values.at(8 * j + k) != 0 ? 1 << k : 0;
                bytes.append(static_cast<char>(packed));
            }
        }
        return bytes;
    }

    // Set once from the options; the checks put it into their requests and replyBytes compares it
    // with the station of each reply.
    const int station;
    const int other;  // a station that is not the one checked

private:
    const PollOptions &options_;
    const ConformanceOptions &conformance_;
    FrameExchange &exchange_;
    const volatile std::sig_atomic_t &stop_;
    // Null except while runCheck is running a body.
    CheckResult *current_ = nullptr;
    // Set by send and read by runCheck, since the expect methods cannot tell an interruption
    // through their result alone.
    bool interruptedDuring_ = false;
    bool restoring_ = false;
    int silentInRestore_ = 0;  // requests of the restore in a row without a reply
    bool stuck_ = false;
    QMap<int, quint16> savedWords_;  // the value first read at each address written
    QMap<int, quint16> savedBits_;
    QMap<int, bool> dirtyWords_;  // may differ from the saved value now
    // An entry of false means that the address was read again and held its saved value;
    // restoreArea looks at the flag and not at the mere presence of a key.
    QMap<int, bool> dirtyBits_;
};

// The values a write sends: each differs from what the address holds.
QVector<quint16> changed(bool words, const QVector<quint16> &current)
{
    // An XOR with a pattern that is not 0 changes any register value: 0x0000 becomes 0x5A5A and
    // 0x5A5A becomes 0. Coils are inverted. Without a difference, a write that was answered but
    // not carried out would look right when read back.
    QVector<quint16> values;
    for (const quint16 v : current)
        values.append(words ? static_cast<quint16>(v ^ WORD_FLIP) : static_cast<quint16>(v == 0));
    return values;
}

// --- the battery ------------------------------------------------------------

enum class Expect { Absent, Served, Refused };

// The outcome in each profile stands side by side. Absent keeps the case out of that profile
// altogether, where the other two decide what its check expects.
struct QuantityCase {
    int quantity;
    Expect driver;
    Expect generic;
};

// Reads: this driver serves 0 to 127 registers and 0 to 2,040 coils; the
// standard asks for 1 to 125 and 1 to 2,000 and exception 3 beyond.
const QuantityCase READ_WORD_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_READ_WORDS, Expect::Served, Expect::Served},
    {STD_MAX_READ_WORDS + 1, Expect::Served, Expect::Refused},
    {DRIVER_MAX_READ_WORDS, Expect::Served, Expect::Absent},
    {DRIVER_MAX_READ_WORDS + 1, Expect::Refused, Expect::Refused},
};
// Each limit is tried at its last good value and one past it. 2,040 coils still fit the one-byte
// byte count with 255, and 2,041 would need 256.
const QuantityCase READ_BIT_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_READ_BITS, Expect::Served, Expect::Served},
    {STD_MAX_READ_BITS + 1, Expect::Served, Expect::Refused},
    {DRIVER_MAX_READ_BITS, Expect::Served, Expect::Absent},
    {DRIVER_MAX_READ_BITS + 1, Expect::Refused, Expect::Refused},
};
// Writes: this driver takes any quantity whose frame fits the length the
// quantity gives (0 included); the standard asks for 1 to 123 registers and
// 1 to 1,968 coils.
const QuantityCase WRITE_WORD_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_WORDS, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_WORDS + 1, Expect::Served, Expect::Refused},
};
// The row with 1,969 coils needs as many scratch coils in one range; with fewer its check is
// skipped.
const QuantityCase WRITE_BIT_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_BITS, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_BITS + 1, Expect::Served, Expect::Refused},
};

// The row for 127 registers, absent from the generic profile, gives DRIVER alone; a row with an
// outcome in both gives both bits.
unsigned profilesOf(const QuantityCase &c)
{
    return (c.driver != Expect::Absent ? DRIVER : 0) | (c.generic != Expect::Absent ? GENERIC : 0);
}

QString fc(int function) { return QStringLiteral("fc%1").arg(function); }

// An absent case gets the text for a served one, which does no harm: its check is left out through
// its profiles and the title is not shown.
QString quantityOutcome(Expect e, const QString &served)
{
    return e == Expect::Refused ? QStringLiteral("exception 3") : served;
}

// Gives checks such as fc3-q125. The reads start at address 0 and need no scratch addresses, as
// they change nothing, and even the longest ends far below 59,999. So the quantity is the one
// thing that can make this driver refuse them.
void addReadQuantityChecks(std::vector<Check> *checks, bool driver)
{
    for (const int function : {FC_READ_COILS, FC_READ_DISCRETE_INPUTS, FC_READ_HOLDING_REGISTERS,
                               FC_READ_INPUT_REGISTERS}) {
        const bool bits = readsBits(function);
        const QuantityCase *begin = bits ? std::begin(READ_BIT_CASES) : std::begin(READ_WORD_CASES);
        const QuantityCase *end = bits ? std::end(READ_BIT_CASES) : std::end(READ_WORD_CASES);
        for (const QuantityCase *c = begin; c != end; ++c) {
            // The body runs long after this loop has ended, so it captures its own copy of the row
            // and not the loop's pointer.
            const QuantityCase q = *c;
            checks->push_back(
                Check{QStringLiteral("%1-q%2").arg(fc(function)).arg(q.quantity),
                      QStringLiteral("read %1 from address 0: %2")
                          .arg(quantityOf(function, q.quantity),
                               quantityOutcome(driver ? q.driver : q.generic,
                                               QStringLiteral("a reply with byte count %1")
                                                   .arg(byteCountOf(function, q.quantity)))),
                      profilesOf(q), [function, q](Run &r) {
                          const Exchanged x = r.ask(message(r.station, function, {0, q.quantity}));
                          // The body takes the column by the run's profile, the title above by the
                          // argument. Both come from the same option, so text and expectation
                          // agree.
                          if ((r.driver() ? q.driver : q.generic) == Expect::Refused)
                              r.expectException(x, function, EXC_ILLEGAL_DATA_VALUE);
                          else
                              r.expectRead(x, function, byteCountOf(function, q.quantity));
                      }});
        }
    }
}

void addAddressChecks(std::vector<Check> *checks)
{
    for (const int function : {FC_READ_COILS, FC_READ_DISCRETE_INPUTS, FC_READ_HOLDING_REGISTERS,
                               FC_READ_INPUT_REGISTERS}) {
        // The last address is tried with one value, for each of the four read functions; the check
        // after it moves one further and expects a refusal.
        checks->push_back(Check{QStringLiteral("%1-59999").arg(fc(function)),
                                QStringLiteral("read 1 of the %1 at address 59,999, the last "
                                               "one: served")
                                    .arg(functionName(function)),
                                DRIVER, [function](Run &r) {
                                    r.expectRead(
                                        r.ask(message(r.station, function, {LAST_RUN_ADDRESS, 1})),
                                        function, byteCountOf(function, 1));
                                }});
        checks->push_back(Check{
            QStringLiteral("%1-60000").arg(fc(function)),
            QStringLiteral("read 1 of the %1 at address 60,000: exception 2")
                .arg(functionName(function)),
            DRIVER, [function](Run &r) {
                r.expectException(r.ask(message(r.station, function, {LAST_SINGLE_ADDRESS, 1})),
                                  function, EXC_ILLEGAL_DATA_ADDRESS);
            }});
    }
    for (const int function : {FC_READ_COILS, FC_READ_HOLDING_REGISTERS}) {
        // A run of 0 values from 60,000 ends, by start + quantity - 1, at 59,999 and so keeps
        // within the limit. The reply is station, function and a byte count of 0.
        checks->push_back(
            Check{QStringLiteral("%1-60000-q0").arg(fc(function)),
                  QStringLiteral("read 0 %1 at address 60,000: an empty reply")
                      .arg(functionName(function)),
                  DRIVER, [function](Run &r) {
                      r.expectBytes(r.ask(message(r.station, function, {LAST_SINGLE_ADDRESS, 0})),
                                    QByteArray(message(r.station, function, {})).append('\0'),
                                    QStringLiteral("an empty reply"));
                  }});
        // The start is valid but the run ends at 59,999 + 2 - 1 = 60,000, so this shows that the
        // end of the run is looked at and not just its start.
        checks->push_back(
            Check{QStringLiteral("%1-59999-q2").arg(fc(function)),
                  QStringLiteral("read 2 %1 from address 59,999, past the last: exception 2")
                      .arg(functionName(function)),
                  DRIVER, [function](Run &r) {
                      r.expectException(r.ask(message(r.station, function, {LAST_RUN_ADDRESS, 2})),
                                        function, EXC_ILLEGAL_DATA_ADDRESS);
                  }});
        // The second address would be 65,536, which is 0 when cut to 16 bits. A slave that adds up
        // in 16 bits would take the run for a valid one and answer with data.
        checks->push_back(Check{
            QStringLiteral("%1-65535-q2").arg(fc(function)),
            QStringLiteral("read 2 %1 from address 65,535, past the last address there is: "
                           "exception 2")
                .arg(functionName(function)),
            BOTH, [function](Run &r) {
                r.expectException(r.ask(message(r.station, function, {LAST_PROTOCOL_ADDRESS, 2})),
                                  function, EXC_ILLEGAL_DATA_ADDRESS);
            }});
    }
    checks->push_back(
        Check{QStringLiteral("fc3-address-first"),
              QStringLiteral("read 200 holding registers from address 59,900, out of range and too "
                             "many: exception 2, the address is checked first"),
              DRIVER, [](Run &r) {
                  r.expectException(r.ask(message(r.station, FC_READ_HOLDING_REGISTERS,
                                                  {ADDRESS_FIRST_START, ADDRESS_FIRST_COUNT})),
                                    FC_READ_HOLDING_REGISTERS, EXC_ILLEGAL_DATA_ADDRESS);
              }});
}

void addOtherChecks(std::vector<Check> *checks)
{
    checks->push_back(
        Check{QStringLiteral("exception-1"),
              QStringLiteral("a function no slave serves (0x29, 17 characters): exception 1"), BOTH,
              [](Run &r) {
                  // Two fields follow the function so that the message has 6 bytes and the frame
                  // 17 characters, long enough to be looked at; with fewer, silence would be the
                  // answer in the driver profile.
                  r.expectException(r.ask(message(r.station, FC_UNASSIGNED, {0, 1})), FC_UNASSIGNED,
                                    EXC_ILLEGAL_FUNCTION);
              }});
    checks->push_back(
        Check{QStringLiteral("other-station-read"),
              QStringLiteral("a read for another station: no reply"), BOTH, [](Run &r) {
                  // The silence is waited out for the whole timeout, so each check of this kind
                  // takes at least that long when it passes.
                  r.expectSilence(r.ask(message(r.other, FC_READ_HOLDING_REGISTERS, {0, 1})),
                                  QStringLiteral("the frame is for station %1").arg(r.other));
              }});
    checks->push_back(Check{
        QStringLiteral("broadcast-read"),
        QStringLiteral("a read sent to station 0, the broadcast address: no "
                       "reply"),
        BOTH, [](Run &r) {
            r.expectSilence(r.ask(message(STATION_BROADCAST, FC_READ_HOLDING_REGISTERS, {0, 1})),
                            QStringLiteral("nobody answers a broadcast"));
        }});
    checks->push_back(
        Check{QStringLiteral("lowercase-read"),
              QStringLiteral("a read of 10 holding registers written with lowercase digits "
                             "(\"000a\"): served as in capitals, the reply in capitals"),
              DRIVER, [](Run &r) {
                  // 10 is 000A in hex and so puts a letter among the digits; a quantity such as 1
                  // could leave the frame without one. The LRC stays in capitals, because a
                  // lowercase LRC is a matter for the checks with damaged frames. Ten registers
                  // come back as 20 data bytes.
                  const QByteArray request = withLowercaseDigits(
                      frameOf(message(r.station, FC_READ_HOLDING_REGISTERS, {0, 10})));
                  r.expectRead(r.send(request), FC_READ_HOLDING_REGISTERS, 20);
              }});
}

// Writes of several values at each quantity of the table.
void addWriteQuantityChecks(std::vector<Check> *checks, bool driver)
{
    for (const bool words : {true, false}) {
        const int function = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        const QuantityCase *begin =
            words ? std::begin(WRITE_WORD_CASES) : std::begin(WRITE_BIT_CASES);
        const QuantityCase *end = words ? std::end(WRITE_WORD_CASES) : std::end(WRITE_BIT_CASES);
        for (const QuantityCase *c = begin; c != end; ++c) {
            const QuantityCase q = *c;
            checks->push_back(Check{
                QStringLiteral("%1-q%2").arg(fc(function)).arg(q.quantity),
                QStringLiteral("write %1: %2")
                    .arg(quantityOf(words ? FC_READ_HOLDING_REGISTERS : FC_READ_COILS, q.quantity),
                         (driver ? q.driver : q.generic) == Expect::Refused
                             ? QStringLiteral("exception 3, nothing written")
                             : q.quantity == 0 ? QStringLiteral("the usual reply, nothing written")
                                               : QStringLiteral("the usual reply, and the values "
                                                                "read back")),
                profilesOf(q), [words, function, q](Run &r) {
                    int start = 0;
                    QVector<quint16> current;
                    // A write of 0 values still needs one address, whose value is read before and
                    // after to show that nothing was written there.
                    const int reach = std::max(q.quantity, 1);
                    if (!r.take(words, reach, &start, &current))
                        return;
                    // With quantity 0 the list is empty, and touched() below then marks no address
                    // either.
                    const QVector<quint16> values = changed(words, current.mid(0, q.quantity));
                    r.touched(words, start, q.quantity);
                    const Exchanged x =
                        r.ask(Run::writeManyMessage(r.station, words, start, values));
                    // A right exception alone is not enough: a slave might refuse in words and
                    // write all the same, so the old values are read back. After a wrong reply the
                    // read-back is left out, since the check has already failed; the dirty marks
                    // stay and the restore takes care of the addresses.
                    if ((r.driver() ? q.driver : q.generic) == Expect::Refused) {
                        if (r.expectException(x, function, EXC_ILLEGAL_DATA_VALUE))
                            r.expectValues(words, start, current,
                                           QStringLiteral("written all the same"));
                        return;
                    }
                    // The reply to a multiple write repeats start and quantity without the data,
                    // so just the read-back can show that the values arrived.
                    if (r.expectBytes(x, message(r.station, function, {start, q.quantity}),
                                      QStringLiteral("the reply")))
                        r.expectValues(words, start, q.quantity == 0 ? current : values,
                                       QStringLiteral("read back"));
                }});
        }
    }
}

void addSingleWriteChecks(std::vector<Check> *checks, bool driver)
{
    checks->push_back(
        Check{QStringLiteral("fc6-echo"),
              QStringLiteral("write one holding register: the request comes back as the reply, and "
                             "the value is read back"),
              BOTH, [](Run &r) {
                  // The pattern shared by the checks that write: take scratch addresses with their
                  // present values, mark them, send, judge the reply, then read back. If take
                  // gives false, it has already recorded the reason, and the body just returns.
                  int start = 0;
                  QVector<quint16> current;
                  if (!r.take(true, 1, &start, &current))
                      return;
                  const quint16 value = changed(true, current).at(0);
                  r.touched(true, start, 1);
                  const QByteArray request =
                      frameOf(message(r.station, FC_WRITE_SINGLE_REGISTER, {start, value}));
                  if (r.expectEcho(r.send(request), request))
                      r.expectValues(true, start, {value}, QStringLiteral("read back"));
              }});
    // Both checks ask for one coil and so get the same address. The value sent does not depend on
    // the present one, but after "on" has worked, "off" has a coil to change.
    for (const bool on : {true, false}) {
        checks->push_back(Check{
            QStringLiteral("fc5-%1").arg(QString::fromLatin1(on ? "on" : "off")),
            QStringLiteral("switch one coil %1 (%2): the request comes back as the reply, and "
                           "the coil is read back")
                .arg(QString::fromLatin1(on ? "on" : "off"), hexWord(on ? COIL_ON : COIL_OFF)),
            BOTH, [on](Run &r) {
                int start = 0;
                QVector<quint16> current;
                if (!r.take(false, 1, &start, &current))
                    return;
                r.touched(false, start, 1);
                const QByteArray request = frameOf(
                    message(r.station, FC_WRITE_SINGLE_COIL, {start, on ? COIL_ON : COIL_OFF}));
                if (r.expectEcho(r.send(request), request))
                    r.expectValues(false, start, {static_cast<quint16>(on)},
                                   QStringLiteral("read back"));
            }});
    }
    checks->push_back(Check{
        QStringLiteral("fc5-bad-value"),
        QStringLiteral("switch a coil with the value 0x1234, neither on nor off: exception 3, "
                       "the coil unchanged"),
        BOTH, [](Run &r) {
            int start = 0;
            QVector<quint16> current;
            if (!r.take(false, 1, &start, &current))
                return;
            // Marked although the write should be refused, so that a slave which takes 0x1234 for
            // "on" or "off" gets its coil put back.
            r.touched(false, start, 1);
            if (r.expectException(
                    r.ask(message(r.station, FC_WRITE_SINGLE_COIL, {start, NOT_A_COIL_VALUE})),
                    FC_WRITE_SINGLE_COIL, EXC_ILLEGAL_DATA_VALUE))
                r.expectValues(false, start, current, QStringLiteral("written all the same"));
        }});
    checks->push_back(Check{
        QStringLiteral("fc6-lowercase"),
        QStringLiteral("write one holding register with lowercase digits: stored as in "
                       "capitals, the echo keeps the lowercase digits"),
        DRIVER, [](Run &r) {
            int start = 0;
            QVector<quint16> current;
            if (!r.take(true, 1, &start, &current))
                return;
            // Both values consist of letters alone, so lowercase really changes the frame. The
            // second is used if the first is already there, and the read-back then shows a change
            // in either case.
            const quint16 value = current.at(0) == LETTERS_VALUE ? LETTERS_OTHER : LETTERS_VALUE;
            r.touched(true, start, 1);
            const QByteArray request = withLowercaseDigits(
                frameOf(message(r.station, FC_WRITE_SINGLE_REGISTER, {start, value})));
            if (r.expectEcho(r.send(request), request))
                r.expectValues(true, start, {value}, QStringLiteral("read back"));
        }});
    checks->push_back(Check{
        QStringLiteral("fc6-extra"),
        QStringLiteral("write one holding register with two extra characters before the LRC: "
                       "served, and the 19 characters echoed"),
        DRIVER, [](Run &r) {
            int start = 0;
            QVector<quint16> current;
            if (!r.take(true, 1, &start, &current))
                return;
            const quint16 value = changed(true, current).at(0);
            r.touched(true, start, 1);
            // One added zero byte becomes the two characters "00" in front of the LRC, which
            // frameOf computes over the longer message. That makes 17 + 2 = 19 characters, all of
            // which must come back.
            const QByteArray request =
                frameOf(message(r.station, FC_WRITE_SINGLE_REGISTER, {start, value}).append('\0'));
            if (r.expectEcho(r.send(request), request))
                r.expectValues(true, start, {value}, QStringLiteral("read back"));
        }});
    // The length of a multiple write against its quantity, and its byte
    // count field: this driver reads only the length, the standard also
    // the byte count.
    for (const bool words : {true, false}) {
        const int function = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        // 10 coils need two data bytes, so that one can be taken away below and one is still left.
        const int quantity = words ? 2 : 10;
        checks->push_back(Check{
            QStringLiteral("%1-length").arg(fc(function)),
            QStringLiteral("write %1 %2 in a frame one data %3 short: exception 3, nothing "
                           "written")
                .arg(quantity)
                .arg(QString::fromLatin1(words ? "holding registers" : "coils"),
                     QString::fromLatin1(words ? "word" : "byte")),
            DRIVER, [words, function, quantity](Run &r) {
                int start = 0;
                QVector<quint16> current;
                if (!r.take(words, quantity, &start, &current))
                    return;
                // The data is cut after the message is complete, so quantity and byte count still
                // announce all of it: 2 registers with 4 bytes announced and 2 sent, or 10 coils
                // with 2 announced and 1 sent. ask() computes the LRC over what is left, so the
                // length is the sole fault.
                QByteArray bytes =
                    Run::writeManyMessage(r.station, words, start, changed(words, current));
                bytes.chop(words ? 2 : 1);
                r.touched(words, start, quantity);
                if (r.expectException(r.ask(bytes), function, EXC_ILLEGAL_DATA_VALUE))
                    r.expectValues(words, start, current, QStringLiteral("written all the same"));
            }});
        checks->push_back(
            Check{QStringLiteral("%1-byte-count").arg(fc(function)),
                  QStringLiteral("write %1 %2 with a byte count field 3 too large: %3")
                      .arg(quantity)
                      .arg(QString::fromLatin1(words ? "holding registers" : "coils"),
                           driver ? QStringLiteral("served, the byte count is never read")
                                  : QStringLiteral("exception 3, nothing written")),
                  BOTH, [words, function, quantity](Run &r) {
                      int start = 0;
                      QVector<quint16> current;
                      if (!r.take(words, quantity, &start, &current))
                          return;
                      const QVector<quint16> values = changed(words, current);
                      QByteArray bytes = Run::writeManyMessage(r.station, words, start, values);
                      // Changed before the LRC is added, so the frame is valid apart from this one
                      // field.
                      bytes[BYTE_COUNT_AT] =
                          static_cast<char>(byteAt(bytes, BYTE_COUNT_AT) + BYTE_COUNT_OFF_BY);
                      r.touched(words, start, quantity);
                      const Exchanged x = r.ask(bytes);
                      // Here the two profiles expect opposite things of one frame: the generic one
                      // a refusal with the old values kept, the driver one the usual reply with
                      // the new values in place.
                      if (!r.driver()) {
                          if (r.expectException(x, function, EXC_ILLEGAL_DATA_VALUE))
                              r.expectValues(words, start, current,
                                             QStringLiteral("written all the same"));
                      } else if (r.expectBytes(x, message(r.station, function, {start, quantity}),
                                               QStringLiteral("the reply"))) {
                          r.expectValues(words, start, values, QStringLiteral("read back"));
                      }
                  }});
    }
}

// The single writes reach 60,000, the multiple ones 59,999. Address 60,000
// cannot be read: the checks write 0 (off) there and nothing restores it.
// All of them need scratch addresses 59,999 to 60,001, so that a slave that
// wrongly carries out the writes it should refuse writes only there.
constexpr int LIMIT_SCRATCH_FIRST = LAST_RUN_ADDRESS;
constexpr int LIMIT_SCRATCH_LAST = LAST_SINGLE_ADDRESS + 1;

void addWriteLimitChecks(std::vector<Check> *checks)
{
    for (const bool words : {true, false}) {
        const int one = words ? FC_WRITE_SINGLE_REGISTER : FC_WRITE_SINGLE_COIL;
        const int many = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        const QString what = QString::fromLatin1(words ? "holding register" : "coil");
        checks->push_back(
            Check{QStringLiteral("%1-60000").arg(fc(one)),
                  QStringLiteral("write the %1 at address 60,000 (0, off): the echo").arg(what),
                  DRIVER, [words, one](Run &r) {
                      if (!r.scratchCovering(words, LIMIT_SCRATCH_FIRST, LIMIT_SCRATCH_LAST))
                          return;
                      // Neither prepare nor touched is called, as the address cannot be read for
                      // an old value or a read-back. The echo is all that is judged here, and the
                      // restore does not know of this write.
                      const QByteArray request =
                          frameOf(message(r.station, one, {LAST_SINGLE_ADDRESS, 0}));
                      r.expectEcho(r.send(request), request);
                  }});
        checks->push_back(Check{
            QStringLiteral("%1-60001").arg(fc(one)),
            QStringLiteral("write the %1 at address 60,001: exception 2").arg(what), DRIVER,
            [words, one](Run &r) {
                if (!r.scratchCovering(words, LIMIT_SCRATCH_FIRST, LIMIT_SCRATCH_LAST))
                    return;
                // One address further the single write must be refused as well. Address 60,001
                // lies inside the scratch span asked for above, so a slave that writes there hits
                // an address given up for it.
                r.expectException(r.ask(message(r.station, one, {LAST_SINGLE_ADDRESS + 1, 0})), one,
                                  EXC_ILLEGAL_DATA_ADDRESS);
            }});
        for (const int quantity : {1, 2}) {
            checks->push_back(Check{
                QStringLiteral("%1-59999-q%2").arg(fc(many)).arg(quantity),
                QStringLiteral("write %1 from address 59,999: %2")
                    .arg(plural(quantity, words ? "holding register" : "coil",
                                words ? "holding registers" : "coils"),
                         quantity == 1 ? QStringLiteral("served and read back")
                                       : QStringLiteral("exception 2, nothing written")),
                DRIVER, [words, many, quantity](Run &r) {
                    QVector<quint16> current;
                    // Just address 59,999 is read and saved, also for the write of two, because a
                    // read that includes 60,000 would be refused and end the check.
                    if (!r.scratchCovering(words, LIMIT_SCRATCH_FIRST, LIMIT_SCRATCH_LAST)
                        || !r.prepare(words, LAST_RUN_ADDRESS, 1, &current))
                        return;
                    QVector<quint16> values = changed(words, current);
                    // Address 60,000 would get 0, the same value the single write above leaves
                    // there.
                    if (quantity == 2)
                        values.append(0);
                    r.touched(words, LAST_RUN_ADDRESS, 1);
                    const Exchanged x =
                        r.ask(Run::writeManyMessage(r.station, words, LAST_RUN_ADDRESS, values));
                    if (quantity == 2) {
                        if (r.expectException(x, many, EXC_ILLEGAL_DATA_ADDRESS))
                            r.expectValues(words, LAST_RUN_ADDRESS, current,
                                           QStringLiteral("written all the same"));
                    } else if (r.expectBytes(x, message(r.station, many, {LAST_RUN_ADDRESS, 1}),
                                             QStringLiteral("the reply"))) {
                        r.expectValues(words, LAST_RUN_ADDRESS, values,
                                       QStringLiteral("read back"));
                    }
                }});
        }
    }
}

// Writes to station 0 are carried out and never answered; writes to
// another station are neither.
void addBroadcastChecks(std::vector<Check> *checks)
{
    // Picks one of the four write functions: registers or coils, a single value or several.
    struct Case {
        bool words;
        bool single;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        const int function = c.words
            ? (c.single ? FC_WRITE_SINGLE_REGISTER : FC_WRITE_MULTIPLE_REGISTERS)
            : (c.single ? FC_WRITE_SINGLE_COIL : FC_WRITE_MULTIPLE_COILS);
        // Ten coils reach into a second data byte, so the packing is tried across a byte boundary.
        const int count = c.single ? 1 : (c.words ? 3 : 10);
        checks->push_back(Check{
            QStringLiteral("broadcast-%1").arg(fc(function)),
            QStringLiteral("broadcast a write of %1 (function %2): no reply, and the %3 read back")
                .arg(plural(count, c.words ? "holding register" : "coil",
                            c.words ? "holding registers" : "coils"))
                .arg(function)
                .arg(QString::fromLatin1(count == 1 ? "value" : "values")),
            BOTH, [c, function, count](Run &r) {
                int start = 0;
                QVector<quint16> current;
                if (!r.take(c.words, count, &start, &current))
                    return;
                const QVector<quint16> values = changed(c.words, current);
                // The message goes to station 0, while the values are read and later read back
                // from the station checked, since a broadcast itself has no answer to judge.
                const QByteArray bytes = c.single
                    ? message(
                        STATION_BROADCAST, function,
                        {start, c.words ? values.at(0) : (values.at(0) != 0 ? COIL_ON : COIL_OFF)})
                    : Run::writeManyMessage(STATION_BROADCAST, c.words, start, values);
                r.touched(c.words, start, count);
                // Silence is just half of the proof: a slave that ignores broadcasts is silent
                // too, and the read-back tells the two apart. As it follows the full timeout, the
                // slave has had that time to carry out the write.
                if (r.expectSilence(r.ask(bytes), QStringLiteral("nobody answers a broadcast")))
                    r.expectValues(c.words, start, values,
                                   QStringLiteral("the broadcast was not carried out"));
            }});
    }
    checks->push_back(Check{
        QStringLiteral("other-station-write"),
        QStringLiteral("write a holding register of another station: no reply, nothing written"),
        BOTH, [](Run &r) {
            int start = 0;
            QVector<quint16> current;
            if (!r.take(true, 1, &start, &current))
                return;
            // The addresses of the station checked are marked although the frame names another
            // one, in case it carries out a write that is not its own.
            r.touched(true, start, 1);
            if (r.expectSilence(r.ask(message(r.other, FC_WRITE_SINGLE_REGISTER,
                                              {start, changed(true, current).at(0)})),
                                QStringLiteral("the frame is for station %1").arg(r.other)))
                r.expectValues(true, start, current,
                               QStringLiteral("carried out the write for station %1").arg(r.other));
        }});
}

// Damaged frames, after the restore.
void addDamagedFrameChecks(std::vector<Check> *checks, bool driver)
{
    checks->push_back(
        Check{QStringLiteral("bad-lrc-read"),
              driver ? QStringLiteral("a read with a wrong LRC: exception 8")
                     : QStringLiteral("a read with a wrong LRC: no reply"),
              BOTH,
              [](Run &r) {
                  const Exchanged x = r.send(
                      withWrongLrc(frameOf(message(r.station, FC_READ_HOLDING_REGISTERS, {0, 1}))));
                  // The driver answers a wrong LRC with exception 8, where the standard has the
                  // slave drop the frame, so one request is judged in two ways.
                  if (r.driver())
                      r.expectException(x, FC_READ_HOLDING_REGISTERS, EXC_LRC_ERROR);
                  else
                      r.expectSilence(x, QStringLiteral("a frame with a wrong LRC is dropped"));
              },
              true});
    checks->push_back(
        Check{QStringLiteral("after-bad-lrc"),
              QStringLiteral("the next good read after a wrong LRC: answered"), BOTH,
              [](Run &r) {
                  // Must come directly after bad-lrc-read, as it asks whether the slave still
                  // answers after that frame. A failure sets the mark that makes runCheck skip the
                  // damaged frames that follow.
                  if (!r.expectRead(r.ask(message(r.station, FC_READ_HOLDING_REGISTERS, {0, 1})),
                                    FC_READ_HOLDING_REGISTERS, 2))
                      r.markStuck();
              },
              true});
    checks->push_back(Check{
        QStringLiteral("lowercase-lrc"),
        QStringLiteral("a read whose LRC is written in lowercase: exception 8, the LRC must be "
                       "in capitals"),
        DRIVER,
        [](Run &r) {
            // A quantity whose LRC has a letter in it.
            QByteArray frame;
            // The frame starts out empty, so the first turn is made. For station 1 and quantity 1
            // the message bytes add up to 5 and the LRC is FB, which has letters at once. Each
            // further quantity lowers the LRC by 1, and sixteen in a row go through all last
            // digits, so a letter is found long before 64. The message digits stay in capitals, so
            // a lowercase letter can come from the LRC alone.
            for (int quantity = 1; quantity < 64 && !hasLowercase(frame); ++quantity)
                frame = withLowercaseLrc(
                    frameOf(message(r.station, FC_READ_HOLDING_REGISTERS, {0, quantity})));
            r.expectException(r.send(frame), FC_READ_HOLDING_REGISTERS, EXC_LRC_ERROR);
        },
        true});
    checks->push_back(
        Check{QStringLiteral("bad-lrc-write"),
              QStringLiteral("write a holding register with a wrong LRC: %1, nothing written")
                  .arg(driver ? QStringLiteral("exception 8") : QStringLiteral("no reply")),
              BOTH,
              [](Run &r) {
                  int start = 0;
                  QVector<quint16> current;
                  if (!r.take(true, 1, &start, &current))
                      return;
                  // This write comes after the first restore, so its mark is left for the restore
                  // that runConformance makes at the end.
                  r.touched(true, start, 1);
                  const Exchanged x =
                      r.send(withWrongLrc(frameOf(message(r.station, FC_WRITE_SINGLE_REGISTER,
                                                          {start, changed(true, current).at(0)}))));
                  // True when the reaction was the one due, which in the generic profile is no
                  // reply at all. Just then is it worth reading the register back.
                  const bool replied = r.driver()
                      ? r.expectException(x, FC_WRITE_SINGLE_REGISTER, EXC_LRC_ERROR)
                      : r.expectSilence(x, QStringLiteral("a frame with a wrong LRC is dropped"));
                  if (replied)
                      r.expectValues(true, start, current, QStringLiteral("written all the same"));
              },
              true});
    // Two rules meet here: a wrong LRC brings exception 8 in the driver profile, but a broadcast
    // is not answered. Silence is due in both profiles.
    checks->push_back(Check{
        QStringLiteral("bad-lrc-broadcast"),
        QStringLiteral("broadcast a write with a wrong LRC: no reply, nothing written"), BOTH,
        [](Run &r) {
            int start = 0;
            QVector<quint16> current;
            if (!r.take(true, 1, &start, &current))
                return;
            r.touched(true, start, 1);
            if (r.expectSilence(
                    r.send(withWrongLrc(frameOf(message(STATION_BROADCAST, FC_WRITE_SINGLE_REGISTER,
                                                        {start, changed(true, current).at(0)})))),
                    QStringLiteral("nobody answers a broadcast")))
                r.expectValues(true, start, current, QStringLiteral("written all the same"));
        },
        true});
    checks->push_back(Check{
        QStringLiteral("bad-lrc-other-station"),
        QStringLiteral("a read for another station with a wrong LRC: no reply"), BOTH,
        [](Run &r) {
            // The driver reports a wrong LRC just for frames with its own station number, so this
            // one must stay without exception 8.
            r.expectSilence(
                r.send(withWrongLrc(frameOf(message(r.other, FC_READ_HOLDING_REGISTERS, {0, 1})))),
                QStringLiteral("the frame is for station %1").arg(r.other));
        },
        true});
    checks->push_back(
        Check{QStringLiteral("short-frame"),
              QStringLiteral("a 9-character frame (function 7, read exception status): no reply, "
                             "frames have 17 characters at least"),
              DRIVER,
              [](Run &r) {
                  // Two message bytes make 1 + 4 + 2 + 2 = 9 characters. The LRC is right, so the
                  // length is the one thing wrong with the frame.
                  QByteArray bytes;
                  bytes.append(static_cast<char>(r.station));
                  bytes.append(static_cast<char>(FC_SHORT));
                  r.expectSilence(r.ask(bytes), QStringLiteral("the frame is too short to be one"));
              },
              true});
}

// The order is part of the result: checks with damaged frames come last, and a new group of
// well-formed ones belongs before them. The argument sets the titles; which checks run is decided
// in runConformance by their profiles.
std::vector<Check> battery(bool driver)
{
    std::vector<Check> checks;
    addReadQuantityChecks(&checks, driver);
    addAddressChecks(&checks);
    addOtherChecks(&checks);
    addWriteQuantityChecks(&checks, driver);
    addSingleWriteChecks(&checks, driver);
    addWriteLimitChecks(&checks);
    addBroadcastChecks(&checks);
    addDamagedFrameChecks(&checks, driver);
    return checks;
}

// --- the report -------------------------------------------------------------

const char *verdictText(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Fail:
        return "FAIL";
    default:
        return "SKIP";
    }
}

QString framesText(const CheckResult &result, const Run &run)
{
    QString text;
    for (const Sent &s : result.frames) {
        text += QStringLiteral("     sent     %1\n").arg(shownFrame(s.request));
        // Without an awaited reply there is nothing to print after the request.
        if (!s.awaited)
            continue;
        const QByteArray &frame = s.answer.assembler.frame();
        // A whole reply is shown as its characters, anything else in words, such as a timeout or a
        // reply cut short.
        if (s.answer.replied())
            text += QStringLiteral("     received %1\n").arg(shownFrame(frame));
        else
            text += QStringLiteral("     received %1\n").arg(run.described(s.answer));
    }
    return text;
}

QString resultText(const CheckResult &result, const Run &run)
{
    // The negative width aligns the id to the left and pads it to 22 characters, so that the
    // titles line up; a longer id is not cut.
    QString text = QStringLiteral("%1 %2 %3")
                       .arg(QString::fromLatin1(verdictText(result.verdict)))
                       .arg(result.id, -22)
                       .arg(result.title);
    if (result.verdict == Verdict::Skip)
        return text + QStringLiteral(" -- skipped: %1\n").arg(result.reason);
    text += QLatin1Char('\n');
    // The frames appear just below a failure, where they are needed to retrace it.
    if (result.verdict == Verdict::Fail)
        text += QStringLiteral("     %1\n").arg(result.reason) + framesText(result, run);
    return text;
}

QString rangesText(const QVector<AddressRange> &ranges, bool zeroBased)
{
    QStringList parts;
    // References count from 1 unless the options say zero-based: a range of 10 from address 100 is
    // shown as references 101-110 (addresses 100-109).
    for (const AddressRange &r : ranges)
        parts.append(QStringLiteral("references %1-%2 (addresses %3-%4)")
                         .arg(r.first + (zeroBased ? 0 : 1))
                         .arg(r.last() + (zeroBased ? 0 : 1))
                         .arg(r.first)
                         .arg(r.last()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

bool writeJunit(const QString &path, const std::vector<CheckResult> &results, const Run &run,
                const QString &target, double seconds, QString *error)
{
    // QSaveFile writes to a temporary file and puts it in place at commit. A return before that
    // leaves an earlier report as it was instead of half a new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QString profile = conformanceProfileName(run.options().conformance.profile);
    int failures = 0;
    int skipped = 0;
    // Counted beforehand, because the totals are attributes of the opening element and the writer
    // cannot go back to it.
    for (const CheckResult &r : results) {
        failures += r.verdict == Verdict::Fail ? 1 : 0;
        skipped += r.verdict == Verdict::Skip ? 1 : 0;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"),
                       QStringLiteral("modbus-ascii-poll conformance (%1)").arg(profile));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(results.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    xml.writeAttribute(QStringLiteral("timestamp"),
                       QDateTime::currentDateTime().toString(Qt::ISODate));
    xml.writeAttribute(QStringLiteral("hostname"), QHostInfo::localHostName());
    xml.writeStartElement(QStringLiteral("properties"));
    for (const auto &p : {qMakePair(QStringLiteral("target"), target),
                          qMakePair(QStringLiteral("station"), QString::number(run.station)),
                          qMakePair(QStringLiteral("profile"), profile)}) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), p.first);
        xml.writeAttribute(QStringLiteral("value"), p.second);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    for (const CheckResult &r : results) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"),
                           QStringLiteral("conformance.%1").arg(profile));
        xml.writeAttribute(QStringLiteral("name"), r.id);
        xml.writeAttribute(QStringLiteral("time"), QString::number(r.seconds, 'f', 3));
        if (r.verdict == Verdict::Fail) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), r.reason);
            // Title, then the exchanged frames; the writer escapes characters that have a meaning
            // in XML.
            xml.writeCharacters(r.title + QLatin1Char('\n') + framesText(r, run));
            xml.writeEndElement();
        } else if (r.verdict == Verdict::Skip) {
            xml.writeStartElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), r.reason);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // The document must be ended before the commit. If the writer has met an error, commit is not
    // called and the temporary file is thrown away.
    if (xml.hasError() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

// Runs the battery and gives the exit status. For each check of the profile it prints the result
// at once, restores before the first damaged frame and again at the end, then prints the summary
// and writes the JUnit report if one was asked for.
int runConformance(const PollOptions &options, Line &line, const volatile std::sig_atomic_t &stop,
                   FrameExchange::FrameHook frames)
{
    std::FILE *out = stdout;
    const auto trace = [&options, out](const QString &text) {
        if (options.trace)
            writeText(out, traceStamp() + QLatin1Char(' ') + text + QLatin1Char('\n'));
    };
    FrameExchange exchange(line, options.timeoutSeconds, stop, trace);
    exchange.setFrameHook(std::move(frames));
    Run run(options, exchange, stop);
    const ConformanceOptions &c = options.conformance;
    // One bit, compared with the profiles of each check below.
    const unsigned profile = c.profile == ConformanceProfile::Driver ? DRIVER : GENERIC;
    writeText(out,
              QStringLiteral("-- conformance of station %1 at %2, profile %3; scratch "
                             "registers: %4; scratch coils: %5\n")
                  .arg(options.station)
                  .arg(line.name(), conformanceProfileName(c.profile),
                       rangesText(c.scratchWords, options.zeroBased),
                       rangesText(c.scratchBits, options.zeroBased)));
    QElapsedTimer clock;
    clock.start();
    std::vector<CheckResult> results;
    bool restored = false;
    QStringList problems;
    for (const Check &check : battery(c.profile == ConformanceProfile::Driver)) {
        // Comes before the test for damaged checks, so a check of the other profile cannot set off
        // the restore.
        if ((check.profiles & profile) == 0)
            continue;
        // Leaves the loop but not the function: the restore and the report below are done after a
        // signal as well.
        if (stop)
            break;
        // Done once, in front of the first damaged frame, while the slave can still be expected to
        // answer.
        if (check.damaged && !restored) {
            problems += run.restore();
            restored = true;
        }
        results.push_back(run.runCheck(check));
        writeText(out, resultText(results.back(), run));
    }
    // Read before the restore, so that a signal that comes while values are written back is not
    // told as checks left out.
    const bool interrupted = stop != 0;
    // Puts back what the damaged-frame checks changed, or everything if the loop ended before the
    // restore above. With no dirty address left it sends nothing.
    problems += run.restore();
    if (run.wroteAnything()) {
        // Added to the results like a check, so it counts in the totals and appears in the JUnit
        // report; it has no frames and a time of 0.
        CheckResult r;
        r.id = QStringLiteral("restore");
        r.title = QStringLiteral("every value written is written back and read back");
        if (!problems.isEmpty()) {
            r.verdict = Verdict::Fail;
            r.reason =
                QStringLiteral("not restored: %1").arg(problems.join(QStringLiteral("\n     ")));
        }
        results.push_back(r);
        writeText(out, resultText(r, run));
    }

    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const CheckResult &r : results) {
        passed += r.verdict == Verdict::Pass ? 1 : 0;
        failed += r.verdict == Verdict::Fail ? 1 : 0;
        skipped += r.verdict == Verdict::Skip ? 1 : 0;
    }
    // Taken after the restore, so its requests are part of the time shown.
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QString summary = QStringLiteral("-- %1: %2 passed, %3 failed, %4 skipped in %5 s")
                          .arg(plural(static_cast<int>(results.size()), "check", "checks"))
                          .arg(passed)
                          .arg(failed)
                          .arg(skipped)
                          .arg(QString::number(seconds, 'f', 1));
    if (interrupted)
        summary += QStringLiteral("; interrupted, the rest not run");
    if (run.wroteAnything())
        summary += problems.isEmpty()
            ? QStringLiteral("; restored: the %1 and %2 written hold their first values again")
                  .arg(plural(run.writtenWords(), "register", "registers"),
                       plural(run.writtenBits(), "coil", "coils"))
            : QStringLiteral("; NOT RESTORED, see the restore line above");
    writeText(out, summary + QLatin1Char('\n'));

    // The gravest finding wins: values left changed in the slave come before failed checks, and
    // these before skipped or interrupted ones. With two failures and an interruption the status
    // is the one for a failed check.
    int status = EXIT_OK;
    if (!problems.isEmpty())
        status = EXIT_NOT_RESTORED;
    else if (failed > 0)
        status = EXIT_CHECK_FAILED;
    else if (skipped > 0 || interrupted)
        status = EXIT_CHECKS_INCOMPLETE;
    if (!c.junitPath.isEmpty()) {
        QString error;
        if (!writeJunit(c.junitPath, results, run, line.name(), seconds, &error)) {
            writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
            // A report that cannot be written changes just a good status, so a failure or a
            // missing restore is not hidden behind it.
            if (status == EXIT_OK)
                status = EXIT_CANNOT_OPEN;
        }
    }
    return status;
}
