/*
 * Carries the frames of each check to the station and turns what comes back into the check's
 * verdict. Requests go out through send, which records them in the current result; the expect
 * methods judge the answer and report through fail or skip, which change only a result still at
 * Pass. Before a check writes, take or takeAt must have given the ledger the first values, and
 * writing must have noted the addresses. restore sends the first values back and confirms them by
 * a separate read. begin and end enclose each check, because the methods share one pointer to the
 * current result.
 */
#include "session.h"

#include "common/frame_layout.h"
#include "common/modbus_names.h"
#include "common/text.h"

#include <algorithm>

namespace {

// A restore is given up after this many requests in a row without a reply.
constexpr int RESTORE_SILENCES = 3;

const char *areaWord(Area area) { return area == Area::Registers ? "register" : "coil"; }

}  // namespace

// The other station is the next one, wrapping within 1 to 247: 17 gives 18, and 247 gives 1.
// Options, exchange and stop flag are held by reference and must outlive the session.
Session::Session(const PollOptions &options, FrameExchange &exchange,
                 const volatile std::sig_atomic_t &stop)
    : station(options.station), other(options.station % 247 + 1), options_(options),
      conformance_(options.conformance), exchange_(exchange), stop_(stop)
{
}

bool Session::driver() const { return conformance_.profile == ConformanceProfile::Driver; }

// --- the verdict ---------------------------------------------------------------

void Session::begin(CheckResult *result)
{
    // Only the pointer is kept, so the result must stay where it is until end clears it.
    current_ = result;
    interruptedDuring_ = false;
}

// An interruption overrides any verdict, a Fail included, because the check did not get to see all
// its answers.
void Session::end()
{
    if (current_ != nullptr && interruptedDuring_) {
        current_->verdict = Verdict::Skip;
        current_->reason = QStringLiteral("interrupted");
    }
    interruptedDuring_ = false;
    current_ = nullptr;
}

// The first finding stands: a later fail or skip leaves verdict and reason as they are. With no
// check under way, nothing is recorded.
void Session::fail(const QString &reason)
{
    if (current_ != nullptr && current_->verdict == Verdict::Pass) {
        current_->verdict = Verdict::Fail;
        current_->reason = reason;
    }
}

// A skip after a failure changes nothing, so it cannot hide the failure.
void Session::skip(const QString &reason)
{
    if (current_ != nullptr && current_->verdict == Verdict::Pass) {
        current_->verdict = Verdict::Skip;
        current_->reason = reason;
    }
}

bool Session::ok() const { return current_ == nullptr || current_->verdict == Verdict::Pass; }

// Must come after the fail it explains, since it only extends a reason already set.
void Session::amendFailure(const QString &prefix)
{
    if (current_ != nullptr && current_->verdict == Verdict::Fail)
        current_->reason.prepend(prefix);
}

// --- frames ----------------------------------------------------------------------

Exchanged Session::send(const QByteArray &frame, bool awaitReply)
{
    Exchanged answer;
    // A check gives way to the first stop signal; the restore carries on until the second.
    const int stopAt = restoring_ ? 2 : 1;
    // A frame held back here is reported as interrupted, so callers need no separate case for it.
    // The silence count rises only during a restore, and restore sets it back to zero.
    if (stop_ >= stopAt || silentInRestore_ >= RESTORE_SILENCES) {
        answer.interrupted = true;
    } else {
        answer = exchange_.exchange(frame, awaitReply, stopAt);
        // Only silences in a row count: two silences, a reply and another silence leave the count
        // at 1.
        if (restoring_ && awaitReply)
            silentInRestore_ = answer.replied() ? 0 : silentInRestore_ + 1;
    }
    // Remembered beyond this frame, so that end can turn the whole check into a skip.
    if (answer.interrupted)
        interruptedDuring_ = true;
    // A frame that was held back is recorded too, described as interrupted. The reply stays empty
    // unless a complete one came.
    if (current_ != nullptr)
        current_->frames.push_back(Sent{frame, awaitReply,
                                        answer.replied() ? answer.assembler.frame() : QByteArray(),
                                        described(answer)});
    return answer;
}

// The order of the tests matters: a failure of the exchange and an interruption come before any
// look at the characters, and a reply cut short comes before a closed line, so that characters
// already received are not reported as no reply.
QString Session::described(const Exchanged &x) const
{
    if (x.failure != ExchangeFailure::None)
        return x.error;
    if (x.interrupted)
        return QStringLiteral("interrupted");
    if (x.replied()) {
        const Decoded d = decoded(x.assembler.frame());
        if (d.result == FRAME_BAD_LRC)
            return QStringLiteral("a reply with a wrong LRC");
        // Station and function are the least a reply must have; the lines below read both bytes.
        if (d.result != FRAME_DECODED || d.bytes.size() < 2)
            return QStringLiteral("a malformed reply");
        // An exception reply is station, function with the flag set, and code: the bytes 11 83 02
        // in hex are exception 2 from station 17.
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
    if (!x.assembler.frame().isEmpty())
        return QStringLiteral("a reply cut short (%1)")
            .arg(plural(x.assembler.frame().size(), "character", "characters"));
    if (x.closed)
        return options_.target.isTcp() ? QStringLiteral("the connection closed without a reply")
                                       : QStringLiteral("the device went away without a reply");
    return QStringLiteral("no reply within %1 s")
        .arg(QString::number(options_.timeoutSeconds, 'g', 6));
}

// --- expectations ------------------------------------------------------------------

bool Session::expectSilence(const Exchanged &x, const QString &why)
{
    // Returns false without calling fail; end makes the check a skip.
    if (x.interrupted)
        return false;
    // A single stray character already breaks the silence, and so does a closed connection, which
    // proves nothing about how the slave treats the frame.
    if (x.failure == ExchangeFailure::None && !x.replied() && x.assembler.frame().isEmpty()
        && !x.closed)
        return true;
    fail(QStringLiteral("expected no reply (%1), got %2").arg(why, described(x)));
    return false;
}

// The gate the other expectations pass first: a complete, decodable reply from the station under
// test. *bytes is set only on success. An interrupted exchange returns false with no failure
// recorded.
bool Session::replyBytes(const Exchanged &x, const QString &expected, QByteArray *bytes)
{
    if (x.interrupted)
        return false;
    const Decoded d = decoded(x.assembler.frame());
    if (!x.replied() || d.result != FRAME_DECODED || d.bytes.size() < 2) {
        fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
        return false;
    }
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

// Called once the content has matched, so wrong content is reported ahead of the way it is
// written. The generic profile accepts either case.
bool Session::expectCapitals(const Exchanged &x)
{
    if (driver() && hasLowercase(x.assembler.frame())) {
        fail(QStringLiteral("the reply is written with lowercase digits; this driver writes "
                            "capitals"));
        return false;
    }
    return true;
}

bool Session::expectException(const Exchanged &x, int function, int code)
{
    const QString expected =
        QStringLiteral("exception %1 (%2)").arg(code).arg(latin1(exceptionName(code)));
    QByteArray bytes;
    if (!replyBytes(x, expected, &bytes))
        return false;
    // For function 3 and code 2 the reply must be the station, 0x83 and 0x02. The branches below
    // tell a wrong function, a wrong code and a reply that is no exception apart.
    const bool exception = bytes.size() == 3 && (byteAt(bytes, 1) & FC_EXCEPTION_FLAG) != 0;
    if (exception && byteAt(bytes, 1) == (function | FC_EXCEPTION_FLAG) && byteAt(bytes, 2) == code)
        return expectCapitals(x);
    if (exception && byteAt(bytes, 1) != (function | FC_EXCEPTION_FLAG))
        fail(QStringLiteral("expected %1 for function %2, got an exception reply for function %3")
                 .arg(expected)
                 .arg(function)
                 .arg(byteAt(bytes, 1) & ~FC_EXCEPTION_FLAG));
    else if (exception)
        fail(QStringLiteral("wrong exception code: expected %1, got %2")
                 .arg(expected, described(x)));
    else
        fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
    return false;
}

// expected is the message without its framing; frameOf adds that only to show it in the failure
// text.
bool Session::expectBytes(const Exchanged &x, const QByteArray &expected, const QString &what)
{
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

bool Session::expectEcho(const Exchanged &x, const QByteArray &request)
{
    QByteArray bytes;
    if (!replyBytes(x, QStringLiteral("the request itself back"), &bytes))
        return false;
    // The driver profile compares the characters of the frame, the generic one the decoded bytes,
    // so there an echo in the other letter case passes. expectCapitals is not called: a lowercase
    // request has to come back in lowercase.
    if (driver() ? x.assembler.frame() != request : bytes != decoded(request).bytes) {
        fail(QStringLiteral("wrong echo: expected the request itself back%1, got %2")
                 .arg(driver() ? QStringLiteral(", character for character") : QString(),
                      described(x)));
        return false;
    }
    return true;
}

bool Session::expectRead(const Exchanged &x, int function, int byteCount, QByteArray *data)
{
    const QString expected = QStringLiteral("a reply with byte count %1").arg(byteCount);
    QByteArray bytes;
    if (!replyBytes(x, expected, &bytes))
        return false;
    // An exception reply is three bytes long as well; without this test its code would be reported
    // as a byte count.
    if (bytes.size() == 3 && (byteAt(bytes, 1) & FC_EXCEPTION_FLAG) != 0) {
        fail(QStringLiteral("expected %1, got %2").arg(expected, described(x)));
        return false;
    }
    // The length is tested before byte 2 is read. Five registers mean byte count 10 and a message
    // of 13 bytes, and both the stated count and the real length must agree.
    if (byteAt(bytes, 1) != function || bytes.size() < READ_REPLY_HEADER_BYTES
        || byteAt(bytes, 2) != byteCount || bytes.size() != READ_REPLY_HEADER_BYTES + byteCount) {
        fail(QStringLiteral("expected %1 for function %2, got %3")
                 .arg(expected)
                 .arg(function)
                 .arg(bytes.size() >= READ_REPLY_HEADER_BYTES
                          ? QStringLiteral("function %1, byte count %2 and %3")
                                .arg(byteAt(bytes, 1))
                                .arg(byteAt(bytes, 2))
                                .arg(plural(bytes.size() - READ_REPLY_HEADER_BYTES, "data byte",
                                            "data bytes"))
                          : described(x)));
        return false;
    }
    if (data != nullptr)
        *data = bytes.mid(READ_REPLY_HEADER_BYTES);
    return expectCapitals(x);
}

// Ten coils take two data bytes and leave the upper six bits of the second unused; a count
// divisible by eight leaves none.
bool Session::expectZeroPadding(const QByteArray &data, int count, int function)
{
    const int padding = paddingBits(data, count);
    if (padding == 0)
        return true;
    fail(QStringLiteral("function %1: the unused bits of the last data byte of %2 are 0x%3, "
                        "they must be 0")
             .arg(function)
             .arg(plural(count, "coil", "coils"))
             .arg(QString::number(padding, 16).toUpper().rightJustified(2, QLatin1Char('0'))));
    return false;
}

// --- the scratch ranges ------------------------------------------------------------

bool Session::take(Area area, int count, Taken *taken)
{
    const bool words = area == Area::Registers;
    const QVector<AddressRange> &ranges =
        words ? conformance_.scratchWords : conformance_.scratchBits;
    // The first range with enough room is used, from its first address. Room ends at
    // LAST_RUN_ADDRESS: a range that begins three below it offers at most four addresses. If
    // prepare then refuses, later ranges are not tried.
    for (const AddressRange &r : ranges) {
        // Clear of 60,000 and above, which not every request reaches.
        if (r.first <= LAST_RUN_ADDRESS
            && std::min(r.last(), LAST_RUN_ADDRESS) - r.first + 1 >= count)
            return prepare(area, r.first, count, taken);
    }
    skip(QStringLiteral("needs %1 (--%2)")
             .arg(plural(count, words ? "scratch register" : "scratch coil",
                         words ? "scratch registers" : "scratch coils"))
             .arg(latin1(words ? "scratch-words" : "scratch-bits")));
    return false;
}

bool Session::takeAt(Area area, int start, int count, Taken *taken)
{
    // Nothing is read from the slave unless the scratch ranges cover the addresses.
    return scratchCovering(area, start, start + count - 1) && prepare(area, start, count, taken);
}

bool Session::scratchCovering(Area area, int from, int to)
{
    const bool words = area == Area::Registers;
    const QVector<AddressRange> &ranges =
        words ? conformance_.scratchWords : conformance_.scratchBits;
    // One range must cover the whole stretch; two entries that adjoin do not cover a stretch
    // across their border.
    for (const AddressRange &r : ranges) {
        if (r.covers(from, to))
            return true;
    }
    // The message gives the option value to add: addresses 99 to 108 become 100:10 when references
    // count from 1.
    skip(QStringLiteral("needs scratch %1 at addresses %2 to %3 (--%4 %5:%6, as -r counts)")
             .arg(latin1(words ? "registers" : "coils"))
             .arg(from)
             .arg(to)
             .arg(latin1(words ? "scratch-words" : "scratch-bits"))
             .arg(from + (options_.zeroBased ? 0 : 1))
             .arg(to - from + 1));
    return false;
}

// What the addresses hold now; where the ledger has no first value yet, a
// second read before any write gives it, and two reads that differ refuse
// the check its write.
bool Session::prepare(Area area, int start, int count, Taken *taken)
{
    taken->start = start;
    if (!readValues(area, start, count, &taken->current))
        return false;
    if (!ledger_.known(area, start, count)) {
        QVector<quint16> again;
        if (!readValues(area, start, count, &again))
            return false;
        ledger_.noteFirstReads(area, start, taken->current, again);
        // The later read is the one closest to the write that follows.
        taken->current = again;
    }
    // Asked outside the block above, so it also holds for addresses known from an earlier check.
    const QVector<int> unsteady = ledger_.unsteady(area, start, count);
    if (!unsteady.isEmpty()) {
        skip(QStringLiteral("the %1 at address %2 read differently twice before any write, so "
                            "its first value is uncertain and nothing is written there")
                 .arg(latin1(areaWord(area)))
                 .arg(unsteady.first()));
        return false;
    }
    return true;
}

// Splits the stretch at the most one request may carry: 300 registers at 125 a request go as 125,
// 125 and 50. On failure *values may hold the parts read so far, so it is only to be used when
// this returns true.
bool Session::readValues(Area area, int start, int count, QVector<quint16> *values)
{
    const bool words = area == Area::Registers;
    const int function = words ? FC_READ_HOLDING_REGISTERS : FC_READ_COILS;
    const int most = words ? STD_MAX_READ_REGISTERS : STD_MAX_READ_COILS;
    values->clear();
    for (int at = start; at < start + count; at += most) {
        const int n = std::min(most, start + count - at);
        QByteArray data;
        if (!expectRead(ask(message(station, function, {at, n})), function,
                        words ? 2 * n : coilByteCount(n), &data)) {
            // Says which part of a longer read went wrong.
            amendFailure(QStringLiteral("reading %1 at %2 to %3: ")
                             .arg(latin1(words ? "registers" : "coils"))
                             .arg(at)
                             .arg(at + n - 1));
            return false;
        }
        *values += valuesOf(area, data, n);
    }
    return true;
}

bool Session::expectValues(Area area, int start, const QVector<quint16> &expected,
                           const QString &what)
{
    QVector<quint16> got;
    if (!readValues(area, start, expected.size(), &got))
        return false;
    // Stops at the first difference. expectRead has checked each byte count, so got is as long as
    // expected.
    for (int i = 0; i < expected.size(); ++i) {
        if (got.at(i) != expected.at(i)) {
            fail(QStringLiteral("%1: %2 at address %3 holds %4, %5 is due")
                     .arg(what, latin1(areaWord(area)))
                     .arg(start + i)
                     .arg(valueText(area, got.at(i)), valueText(area, expected.at(i))));
            return false;
        }
    }
    return true;
}

// --- the restore -------------------------------------------------------------------

QString Session::restore()
{
    // From here send lets a first stop signal pass and counts silences.
    restoring_ = true;
    for (const Area area : {Area::Registers, Area::Coils}) {
        const bool words = area == Area::Registers;
        for (const Span &s :
             ledger_.restoreWrites(area, words ? STD_MAX_WRITE_REGISTERS : STD_MAX_WRITE_COILS)) {
            // A run the slave does not confirm is written value by value.
            if (!writeMany(area, s.start, s.values)) {
                // The results of the single writes are not looked at: the read-back below decides
                // what counts as restored.
                for (int k = 0; k < s.count; ++k)
                    writeOne(area, s.start + k, s.values.at(k));
            }
        }
    }
    // Only now, once everything is written, the separate read-back.
    for (const Area area : {Area::Registers, Area::Coils}) {
        const bool words = area == Area::Registers;
        for (const Span &s :
             ledger_.restoreReads(area, words ? STD_MAX_READ_REGISTERS : STD_MAX_READ_COILS)) {
            // A read that fails notes nothing, so its addresses stay unrestored in the ledger.
            QVector<quint16> got;
            if (readValues(area, s.start, s.count, &got))
                ledger_.noteReadBack(area, s.start, got);
        }
    }
    QString givenUp;
    // A reason is given only if something is left over; a second signal after everything was
    // confirmed does not matter.
    if (!ledger_.unrestored().isEmpty() && stop_ >= 2)
        givenUp = QStringLiteral("the restore was given up at a second stop signal");
    else if (!ledger_.unrestored().isEmpty() && silentInRestore_ >= RESTORE_SILENCES)
        givenUp = QStringLiteral("the restore was given up: the slave stopped answering");
    // Both must be reset: send also tests the silence count outside a restore, and a count left at
    // the limit would hold back every frame of the checks that follow.
    restoring_ = false;
    silentInRestore_ = 0;
    return givenUp;
}

// The confirmation repeats start and quantity, not the values: ten registers from address 99 are
// answered with 99 and 10. An exception or silence gives false, and no verdict is touched.
bool Session::writeMany(Area area, int start, const QVector<quint16> &values)
{
    const int function =
        area == Area::Registers ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
    const Exchanged x = ask(writeManyMessage(station, area, start, values));
    return x.replied()
        && decoded(x.assembler.frame()).bytes == message(station, function, {start, values.size()});
}

// A coil goes out as COIL_ON for any value but zero. The reply must equal the request in its
// decoded bytes, whatever the letter case.
bool Session::writeOne(Area area, int address, quint16 value)
{
    const bool words = area == Area::Registers;
    const QByteArray request =
        frameOf(message(station, words ? FC_WRITE_SINGLE_REGISTER : FC_WRITE_SINGLE_COIL,
                        {address, words ? value : (value != 0 ? COIL_ON : COIL_OFF)}));
    const Exchanged x = send(request);
    return x.replied() && decoded(x.assembler.frame()).bytes == decoded(request).bytes;
}
