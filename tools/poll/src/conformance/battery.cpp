// The checks compare what comes back with what this driver answers
// (docs/behaviour.md) or, in the generic profile, with what the Modbus
// standard asks of every slave. The expected answers are written out here
// from those rules, never taken from the driver's code.
//
// Order matters. The checks with well-formed frames run first, then the
// values written are restored, and only then come the damaged frames (a
// wrong LRC, a frame too short): a slave that stumbles over one of them must
// not spoil the other checks or the restore.
#include "battery.h"

#include "common/frame_layout.h"
#include "common/modbus_names.h"
#include "common/text.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// The last address a request can name.
constexpr int LAST_PROTOCOL_ADDRESS = 65535;

// No function of the standard's public codes, and long enough (17
// characters) for this driver to answer it with exception code 1.
constexpr int FC_UNASSIGNED = 0x29;
// Read exception status: 9 characters, too short for this driver's frames.
constexpr int FC_SHORT = 7;

// The requests of some checks: 200 registers from 59,900 are out of range
// and too many at once; a read of 10 registers has an "a" in its quantity.
constexpr int ADDRESS_FIRST_START = 59900;
// The run ends at 60,099, past 59,999, and 200 is above the 127 registers this driver serves, so
// both faults are present and the exception code tells which test came first.
constexpr int ADDRESS_FIRST_COUNT = 200;
// Ten is the smallest quantity with a letter in its hex form, 000A; 1 to 9 would send a quantity
// that looks the same in lowercase and capitals.
constexpr int LOWERCASE_READ_COUNT = 10;
// Where a write of several values carries its byte count among the message
// bytes, and how far the byte-count checks put it off.
constexpr int BYTE_COUNT_AT = 6;
// Added to the right count, never put in its place: two registers carry 4 bytes, so 7 is sent, and
// ten coils carry 2, so 5 is sent. The data bytes themselves stay as they are.
constexpr int BYTE_COUNT_OFF_BY = 3;
// Register values with letters in them, for lowercase digits.
constexpr quint16 LETTERS_VALUE = 0xABCD;
// Sent when the register already holds LETTERS_VALUE, because writing the same value again would
// look the same as a write that was ignored.
constexpr quint16 LETTERS_OTHER = 0xBCDE;
// The data checks: 13 coils (five padding bits in the last data byte) and
// 10 registers, each written with a pattern and then with its complement,
// so that every value is seen to change and both bit values come back.
constexpr int DATA_COILS = 13;
// Ten is also as far as the register pattern climbs without trouble: its last value is 0x1234 + 9
// * 0x1111 = 0xABCD, still inside 16 bits and different from the nine before it.
constexpr int DATA_REGISTERS = 10;
// Frames too short to be one, between the 9 characters checked on their own
// and the shortest frame of 17: one short of it first, where a length check
// is off by one, then the middle and the lower end. Each waits out the
// timeout.
constexpr int SHORT_FRAME_LENGTHS[] = {MIN_FRAME_LENGTH - 1, 13, 10};

constexpr int NOT_A_COIL_VALUE = 0x1234;  // neither on nor off
// Flipped into a value so that a write is always seen to change it.
constexpr quint16 WORD_FLIP = 0x5A5A;

// The single writes reach 60,000, the multiple ones 59,999. Address 60,000
// cannot be read: the checks write 0 (off) there and nothing restores it.
// All of them need scratch addresses 59,999 to 60,001, so that a slave that
// wrongly carries out the writes it should refuse writes only there.
constexpr int LIMIT_SCRATCH_FIRST = LAST_RUN_ADDRESS;
// One past the highest address a single write reaches, since the checks for address 60,001 send a
// write there that has to be refused.
constexpr int LIMIT_SCRATCH_LAST = LAST_SINGLE_ADDRESS + 1;

// Every function other than 1 and 2 counts as a register read here, so callers must pass one of
// the four read functions. A write function for coils would be taken for registers.
bool readsBits(int function)
{
    return function == FC_READ_COILS || function == FC_READ_DISCRETE_INPUTS;
}

// The data bytes of a read reply: coils are packed eight to a byte and rounded up, registers take
// two bytes each. 13 coils give 2, 10 registers give 20, and a quantity of 0 gives 0.
int byteCountOf(int function, int quantity)
{
    return readsBits(function) ? coilByteCount(quantity) : 2 * quantity;
}

Area areaOf(bool words) { return words ? Area::Registers : Area::Coils; }

// Every name is a plural ending in "s", and quantityOf relies on that. Anything but functions 1 to
// 3 falls through to input registers, so a write function must be translated to its read function
// before it is passed in.
QString tableName(int function)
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
    // The singular is made by cutting the last letter of the plural, which works for all four
    // names of tableName. A count of 0 keeps the plural.
    const QString many = tableName(function);
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? many.left(many.size() - 1) : many);
}

QString fc(int function) { return QStringLiteral("fc%1").arg(function); }

// The values a write sends: each differs from what the address holds.
QVector<quint16> changed(Area area, const QVector<quint16> &current)
{
    // The result has the length of current, so an empty list gives an empty one. A register is
    // XORed with a mask that is not zero and therefore cannot keep its value: 0x0000 becomes
    // 0x5A5A, and 0x5A5A becomes 0x0000. A coil turns from 0 to 1 and from anything else to 0.
    QVector<quint16> values;
    for (const quint16 v : current)
        values.append(area == Area::Registers ? static_cast<quint16>(v ^ WORD_FLIP)
                                              : static_cast<quint16>(v == 0));
    return values;
}

// Function 5 carries a whole word for one bit. Any value but zero becomes the word for on, so a
// deliberately wrong coil word cannot be sent through this helper.
quint16 coilWord(quint16 value) { return value != 0 ? COIL_ON : COIL_OFF; }

// Gives the message bytes alone, without LRC or frame characters; frameOf or Session::ask adds
// those. For a coil the value is a truth value, for a register it goes out as it is. The station
// may be 0 for a broadcast.
QByteArray singleWrite(int station, Area area, int address, quint16 value)
{
    return area == Area::Registers
        ? message(station, FC_WRITE_SINGLE_REGISTER, {address, value})
        : message(station, FC_WRITE_SINGLE_COIL, {address, coilWord(value)});
}

// Handed to expectValues after a write that had to be refused or ignored, as the explanation when
// the address no longer holds its old value.
const QString WRITTEN_ANYWAY = QStringLiteral("written all the same");
const QString READ_BACK = QStringLiteral("read back");

// --- the quantities -------------------------------------------------------------

enum class Expect { Absent, Served, Refused };

// One quantity with the outcome due in each profile. Absent takes the quantity out of that
// profile, Served asks for the normal reply, and Refused asks for exception 3.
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
    {STD_MAX_READ_REGISTERS, Expect::Served, Expect::Served},
    {STD_MAX_READ_REGISTERS + 1, Expect::Served, Expect::Refused},
    {DRIVER_MAX_READ_REGISTERS, Expect::Served, Expect::Absent},
    {DRIVER_MAX_READ_REGISTERS + 1, Expect::Refused, Expect::Refused},
};
// 2,040 coils fill 255 data bytes, the most a one-byte count can state; 127 registers fill 254,
// and one more would need 256. The standard's profile leaves out the driver's maximum, since the
// row before it already lies past the standard's limit.
const QuantityCase READ_BIT_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_READ_COILS, Expect::Served, Expect::Served},
    {STD_MAX_READ_COILS + 1, Expect::Served, Expect::Refused},
    {DRIVER_MAX_READ_COILS, Expect::Served, Expect::Absent},
    {DRIVER_MAX_READ_COILS + 1, Expect::Refused, Expect::Refused},
};
// Writes: this driver takes any quantity whose frame fits the length the
// quantity gives (0 included); the standard asks for 1 to 123 registers and
// 1 to 1,968 coils.
const QuantityCase WRITE_WORD_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_REGISTERS, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_REGISTERS + 1, Expect::Served, Expect::Refused},
};
// Both write tables end one past the standard's maximum. No row has Refused for the driver,
// because no quantity is too large for it as long as the frame's length agrees; the length checks
// further down cover the refusals.
const QuantityCase WRITE_BIT_CASES[] = {
    {0, Expect::Served, Expect::Refused},
    {1, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_COILS, Expect::Served, Expect::Served},
    {STD_MAX_WRITE_COILS + 1, Expect::Served, Expect::Refused},
};

// A bit mask built from the two outcomes: a read of 127 registers gives DRIVER alone, a read of 1
// gives both flags. Neither battery nor runCheck looks at the mask, so choosing the checks of a
// profile is left to their caller.
unsigned profilesOf(const QuantityCase &c)
{
    return (c.driver != Expect::Absent ? DRIVER : 0) | (c.generic != Expect::Absent ? GENERIC : 0);
}

// Absent can come back too, because the checks are built for all rows whatever the profile. The
// callers compare with Refused alone, so an absent row gets the title of a served one.
Expect expected(const QuantityCase &q, bool driver) { return driver ? q.driver : q.generic; }

// The driver flag chooses the wording of the titles, while the bodies ask the session for its
// profile when they run. Both must name the same profile, or a title would promise one outcome and
// its body judge another.
void addReadQuantityChecks(std::vector<Check> *checks, bool driver)
{
    for (const int function : {FC_READ_COILS, FC_READ_DISCRETE_INPUTS, FC_READ_HOLDING_REGISTERS,
                               FC_READ_INPUT_REGISTERS}) {
        const bool bits = readsBits(function);
        const QuantityCase *begin = bits ? std::begin(READ_BIT_CASES) : std::begin(READ_WORD_CASES);
        const QuantityCase *end = bits ? std::end(READ_BIT_CASES) : std::end(READ_WORD_CASES);
        for (const QuantityCase *c = begin; c != end; ++c) {
            // A copy, captured by value along with function and byteCount: the body runs long
            // after these loops have moved on, so nothing in it may refer to a loop variable.
            const QuantityCase q = *c;
            // Also worked out for quantities that are refused, where it goes unused. For the
            // others it is the exact count the reply must state: 126 registers give 252, 2,001
            // coils give 251.
            const int byteCount = byteCountOf(function, q.quantity);
            checks->push_back(
                Check{QStringLiteral("%1-q%2").arg(fc(function)).arg(q.quantity),
                      QStringLiteral("read %1 from address 0: %2")
                          .arg(quantityOf(function, q.quantity),
                               expected(q, driver) == Expect::Refused
                                   ? QStringLiteral("exception 3")
                                   : QStringLiteral("a reply with byte count %1").arg(byteCount)),
                      profilesOf(q), Need{}, [function, q, byteCount](Session &s, const Taken &) {
                          // Starting at address 0 keeps even the longest run, 2,040 coils, far
                          // from the end of the address range, so a refusal can only be about the
                          // quantity.
                          const Exchanged x = s.ask(message(s.station, function, {0, q.quantity}));
                          if (expected(q, s.driver()) == Expect::Refused)
                              s.expectException(x, function, EXC_ILLEGAL_DATA_VALUE);
                          else
                              s.expectRead(x, function, byteCount);
                      }});
        }
    }
}

// Nearly all of these belong to the driver's profile, since a last address of 59,999 is its own
// limit and another slave may end elsewhere. The outcomes follow one sum: start plus count may
// reach 60,000 but not pass it. 59,999 + 1 is served, 60,000 + 1 and 59,999 + 2 are refused.
void addAddressChecks(std::vector<Check> *checks)
{
    for (const int function : {FC_READ_COILS, FC_READ_DISCRETE_INPUTS, FC_READ_HOLDING_REGISTERS,
                               FC_READ_INPUT_REGISTERS}) {
        checks->push_back(
            Check{QStringLiteral("%1-59999").arg(fc(function)),
                  QStringLiteral("read 1 of the %1 at address 59,999, the last one: served")
                      .arg(tableName(function)),
                  DRIVER, Need{}, [function](Session &s, const Taken &) {
                      // One coil still takes a whole data byte and one register two, so the byte
                      // count due is 1 or 2 depending on the function.
                      s.expectRead(s.ask(message(s.station, function, {LAST_RUN_ADDRESS, 1})),
                                   function, byteCountOf(function, 1));
                  }});
        // 60,000 is the address that a single write can reach and a read cannot, which makes it
        // the first one a read must refuse.
        checks->push_back(Check{
            QStringLiteral("%1-60000").arg(fc(function)),
            QStringLiteral("read 1 of the %1 at address 60,000: exception 2")
                .arg(tableName(function)),
            DRIVER, Need{}, [function](Session &s, const Taken &) {
                s.expectException(s.ask(message(s.station, function, {LAST_SINGLE_ADDRESS, 1})),
                                  function, EXC_ILLEGAL_DATA_ADDRESS);
            }});
    }
    // The remaining range checks are made for functions 1 and 3 only, not for the two kinds of
    // inputs.
    for (const int function : {FC_READ_COILS, FC_READ_HOLDING_REGISTERS}) {
        checks->push_back(Check{
            QStringLiteral("%1-60000-q0").arg(fc(function)),
            QStringLiteral("read 0 %1 at address 60,000: an empty reply").arg(tableName(function)),
            DRIVER, Need{}, [function](Session &s, const Taken &) {
                // A run of no values from 60,000 ends where the range ends, 60,000 + 0, so it is
                // served. The whole reply is compared here: station, function and a byte count of
                // 0. The zero byte is appended by hand because message would turn a listed number
                // into a two-byte word.
                s.expectBytes(s.ask(message(s.station, function, {LAST_SINGLE_ADDRESS, 0})),
                              QByteArray(message(s.station, function, {})).append('\0'),
                              QStringLiteral("an empty reply"));
            }});
        checks->push_back(
            Check{QStringLiteral("%1-59999-q2").arg(fc(function)),
                  QStringLiteral("read 2 %1 from address 59,999, past the last: exception 2")
                      .arg(tableName(function)),
                  DRIVER, Need{}, [function](Session &s, const Taken &) {
                      s.expectException(s.ask(message(s.station, function, {LAST_RUN_ADDRESS, 2})),
                                        function, EXC_ILLEGAL_DATA_ADDRESS);
                  }});
        // This one holds for any slave, as no address follows 65,535 in a 16-bit field. It catches
        // a range test done in 16 bits: 65,535 + 2 wraps round to 1, which looks like a run well
        // inside the range.
        checks->push_back(Check{
            QStringLiteral("%1-65535-q2").arg(fc(function)),
            QStringLiteral("read 2 %1 from address 65,535, past the last address there is: "
                           "exception 2")
                .arg(tableName(function)),
            BOTH, Need{}, [function](Session &s, const Taken &) {
                s.expectException(s.ask(message(s.station, function, {LAST_PROTOCOL_ADDRESS, 2})),
                                  function, EXC_ILLEGAL_DATA_ADDRESS);
            }});
    }
    checks->push_back(
        Check{QStringLiteral("fc3-address-first"),
              QStringLiteral("read 200 holding registers from address 59,900, out of range and too "
                             "many: exception 2, the address is checked first"),
              DRIVER, Need{}, [](Session &s, const Taken &) {
                  // Any exception but 2 fails, code 3 included. A slave that tests the quantity
                  // first refuses the request as well, but with the wrong code.
                  s.expectException(s.ask(message(s.station, FC_READ_HOLDING_REGISTERS,
                                                  {ADDRESS_FIRST_START, ADDRESS_FIRST_COUNT})),
                                    FC_READ_HOLDING_REGISTERS, EXC_ILLEGAL_DATA_ADDRESS);
              }});
}

void addOtherChecks(std::vector<Check> *checks)
{
    // The two words after the function are there for the length: six message bytes make a frame of
    // 17 characters. A shorter one would be dropped by this driver unanswered, and exception 1
    // could not be seen.
    checks->push_back(
        Check{QStringLiteral("exception-1"),
              QStringLiteral("a function no slave serves (0x29, 17 characters): exception 1"), BOTH,
              Need{}, [](Session &s, const Taken &) {
                  s.expectException(s.ask(message(s.station, FC_UNASSIGNED, {0, 1})), FC_UNASSIGNED,
                                    EXC_ILLEGAL_FUNCTION);
              }});
    checks->push_back(Check{QStringLiteral("other-station-read"),
                            QStringLiteral("a read for another station: no reply"), BOTH, Need{},
                            [](Session &s, const Taken &) {
                                // An ordinary read that the slave would answer if it carried its
                                // own station number, so the station is the one reason for
                                // silence. The text passed along explains a failure and has no
                                // part in the judgement.
                                s.expectSilence(
                                    s.ask(message(s.other, FC_READ_HOLDING_REGISTERS, {0, 1})),
                                    QStringLiteral("the frame is for station %1").arg(s.other));
                            }});
    checks->push_back(Check{
        QStringLiteral("broadcast-read"),
        QStringLiteral("a read sent to station 0, the broadcast address: no reply"), BOTH, Need{},
        [](Session &s, const Taken &) {
            // A read makes no sense as a broadcast, as nobody may send the data back. An exception
            // reply would break the rule just as a normal one would.
            s.expectSilence(s.ask(message(STATION_BROADCAST, FC_READ_HOLDING_REGISTERS, {0, 1})),
                            QStringLiteral("nobody answers a broadcast"));
        }});
    checks->push_back(Check{
        QStringLiteral("lowercase-read"),
        QStringLiteral("a read of 10 holding registers written with lowercase digits "
                       "(\"000a\"): served as in capitals, the reply in capitals"),
        DRIVER, Need{}, [](Session &s, const Taken &) {
            // The digits are changed in the finished frame, which is why it goes out through send;
            // ask takes message bytes and frames them itself. The LRC is a sum over byte values,
            // not characters, so it stays right whichever case the digits have.
            const QByteArray request = withLowercaseDigits(
                frameOf(message(s.station, FC_READ_HOLDING_REGISTERS, {0, LOWERCASE_READ_COUNT})));
            s.expectRead(s.send(request), FC_READ_HOLDING_REGISTERS, 2 * LOWERCASE_READ_COUNT);
        }});
}

// --- the data of functions 1 to 4 ----------------------------------------------

// A known pattern for count values, or its complement.
QVector<quint16> pattern(Area area, int count, bool complement)
{
    QVector<quint16> values;
    for (int i = 0; i < count; ++i) {
        // Registers climb from 0x1234 by 0x1111, so all ten differ and swapped bytes or shifted
        // addresses show. Coils are on at 0, 1, 3, 6, 9, 11 and 12. The first eight read 11010010
        // in address order, which differs from its own reverse, so a byte filled from the wrong
        // end is noticed.
        const quint16 v = area == Area::Registers ? static_cast<quint16>(0x1234 + 0x1111 * i)
                                                  : static_cast<quint16>(i % 3 == 0 || i % 5 == 1);
        // The two kinds need different operators. ~v works on an int and the cast cuts it back to
        // 16 bits, 0x1234 becoming 0xEDCB; for a coil, ~1 would give 0xFFFE instead of 0, so ! is
        // used.
        values.append(complement ? static_cast<quint16>(area == Area::Registers ? ~v : !v) : v);
    }
    return values;
}

// Reads count values of area from start through function (1 to 4) and
// compares them with due; coils' padding bits must be zero. With due
// empty only the reply's shape is judged.
bool expectData(Session &s, int function, Area area, int start, int count,
                const QVector<quint16> &due, const QString &what)
{
    QByteArray data;
    const bool bits = readsBits(function);
    // The shape comes first: valuesOf may take count values out of data only once the reply is
    // known to have the byte count that belongs to them.
    if (!s.expectRead(s.ask(message(s.station, function, {start, count})), function,
                      byteCountOf(function, count), &data))
        return false;
    // 13 coils leave the upper three bits of the second byte unused. They are judged before the
    // values, because unpacking keeps just count coils and would hide a stray bit.
    if (bits && !s.expectZeroPadding(data, count, function))
        return false;
    const QVector<quint16> got = valuesOf(area, data, count);
    // Runs over due and not over count, which is how an empty due skips the comparison. A due
    // longer than count would read past the end of got, so callers pass either none or exactly
    // count values.
    for (int i = 0; i < due.size(); ++i) {
        if (got.at(i) != due.at(i)) {
            // The first difference ends the comparison, so one fault that spoils the whole run is
            // reported once, with the address as the slave counts it: start + i.
            s.fail(QStringLiteral("%1: function %2 gives %3 at address %4, %5 is due")
                       .arg(what)
                       .arg(function)
                       .arg(valueText(area, got.at(i)))
                       .arg(start + i)
                       .arg(valueText(area, due.at(i))));
            return false;
        }
    }
    return true;
}

// Writes the patterns through function 15 or 16 and reads them back through
// the given read function; in the driver's profile the two tables a read
// function names are one (LB backs coils and inputs, LW both kinds of
// registers), in the generic one a slave keeps inputs apart, and only the
// shape of the reply (from address 0) and its padding are judged.
void addDataChecks(std::vector<Check> *checks, bool driver)
{
    for (const int function : {FC_READ_COILS, FC_READ_DISCRETE_INPUTS, FC_READ_HOLDING_REGISTERS,
                               FC_READ_INPUT_REGISTERS}) {
        const bool bits = readsBits(function);
        // The area is the writable table behind the function, so discrete inputs map to coils and
        // input registers to holding registers. That is what lets the driver's profile write
        // through function 15 or 16 and read the result through 2 or 4.
        const Area area = areaOf(!bits);
        const int count = bits ? DATA_COILS : DATA_REGISTERS;
        const bool inputs =
            function == FC_READ_DISCRETE_INPUTS || function == FC_READ_INPUT_REGISTERS;
        // True for functions 2 and 4 in the generic profile. Title, need and body all use this one
        // flag, so the body depends on the profile the battery was built for and does not ask the
        // session.
        const bool shapeOnly = inputs && !driver;
        QString title;
        if (shapeOnly)
            title =
                QStringLiteral("read %1 from address 0: byte count %2%3")
                    .arg(quantityOf(function, count))
                    .arg(byteCountOf(function, count))
                    .arg(bits ? QStringLiteral(", the unused bits of the last byte 0") : QString());
        else
            title =
                QStringLiteral("write a pattern and its complement to %1 by function %2, read "
                               "back by function %3: the same values%4")
                    .arg(plural(count, bits ? "coil" : "holding register",
                                bits ? "coils" : "holding registers"))
                    .arg(bits ? FC_WRITE_MULTIPLE_COILS : FC_WRITE_MULTIPLE_REGISTERS)
                    .arg(function)
                    .arg(bits ? QStringLiteral(", the unused bits of the last byte 0") : QString());
        // A shape check writes nothing and asks for no scratch addresses, so it can run where none
        // are given. The others take as many as they write.
        checks->push_back(Check{
            QStringLiteral("%1-data").arg(fc(function)), title, BOTH,
            shapeOnly ? Need{} : scratchOf(area, count),
            [function, area, count, shapeOnly](Session &s, const Taken &t) {
                if (shapeOnly) {
                    // The empty list means that no values are compared; byte count and padding are
                    // still judged.
                    expectData(s, function, area, 0, count, {}, QString());
                    return;
                }
                const int write =
                    area == Area::Coils ? FC_WRITE_MULTIPLE_COILS : FC_WRITE_MULTIPLE_REGISTERS;
                // Two rounds are needed. If the addresses happened to hold the pattern already, a
                // slave that ignores writes would pass the first round, but the second asks for
                // the opposite of every bit.
                for (const bool complement : {false, true}) {
                    const QVector<quint16> values = pattern(area, count, complement);
                    // The steps are chained so that the first failure ends the check: no read
                    // after a wrong write reply, and no complement after a failed pattern. The
                    // reply due repeats start and count, without a byte count or data.
                    if (!s.expectBytes(s.ask(writeManyMessage(s.station, area, t.start, values)),
                                       message(s.station, write, {t.start, count}),
                                       QStringLiteral("the reply"))
                        || !expectData(s, function, area, t.start, count, values,
                                       QStringLiteral("read back")))
                        return;
                }
            }});
    }
}

// Writes of several values at each quantity of the table.
void addWriteQuantityChecks(std::vector<Check> *checks, bool driver)
{
    for (const bool words : {true, false}) {
        const Area area = areaOf(words);
        const int function = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        const QuantityCase *begin =
            words ? std::begin(WRITE_WORD_CASES) : std::begin(WRITE_BIT_CASES);
        const QuantityCase *end = words ? std::end(WRITE_WORD_CASES) : std::end(WRITE_BIT_CASES);
        for (const QuantityCase *c = begin; c != end; ++c) {
            const QuantityCase q = *c;
            // The name in the title comes from the matching read function, because tableName does
            // not know 15 and 16. At least one scratch address is taken even for a quantity of 0,
            // so that there is a value to show that nothing was written.
            checks->push_back(Check{
                QStringLiteral("%1-q%2").arg(fc(function)).arg(q.quantity),
                QStringLiteral("write %1: %2")
                    .arg(quantityOf(words ? FC_READ_HOLDING_REGISTERS : FC_READ_COILS, q.quantity),
                         expected(q, driver) == Expect::Refused
                             ? QStringLiteral("exception 3, nothing written")
                             : q.quantity == 0 ? QStringLiteral("the usual reply, nothing written")
                                               : QStringLiteral("the usual reply, and the values "
                                                                "read back")),
                profilesOf(q), scratchOf(area, std::max(q.quantity, 1)),
                [area, function, q](Session &s, const Taken &t) {
                    // For a quantity of 0 current still holds one value, and mid(0, 0) leaves that
                    // out: the request then has a byte count of 0 and no data. For all other
                    // quantities mid returns the whole run.
                    const QVector<quint16> values = changed(area, t.current.mid(0, q.quantity));
                    const Exchanged x = s.ask(writeManyMessage(s.station, area, t.start, values));
                    // A refusal counts only if the old values are still there. The values are
                    // compared after the exception proved right, so a wrong reply is reported as
                    // such and not buried under a second message.
                    if (expected(q, s.driver()) == Expect::Refused) {
                        if (s.expectException(x, function, EXC_ILLEGAL_DATA_VALUE))
                            s.expectValues(area, t.start, t.current, WRITTEN_ANYWAY);
                    } else if (s.expectBytes(x, message(s.station, function, {t.start, q.quantity}),
                                             QStringLiteral("the reply"))) {
                        // A write of nothing gets the usual reply but must leave the one address
                        // taken as it was; otherwise the changed values are due.
                        s.expectValues(area, t.start, q.quantity == 0 ? t.current : values,
                                       READ_BACK);
                    }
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
              BOTH, scratchOf(Area::Registers, 1), [](Session &s, const Taken &t) {
                  // at(0) needs a value in t.current, which the request for one scratch register
                  // ensures, as the body does not run when it cannot be met.
                  const quint16 value = changed(Area::Registers, t.current).at(0);
                  // The frame is built once and kept, since the reply is compared with the very
                  // characters that were sent.
                  const QByteArray request =
                      frameOf(singleWrite(s.station, Area::Registers, t.start, value));
                  if (s.expectEcho(s.send(request), request))
                      s.expectValues(Area::Registers, t.start, {value}, READ_BACK);
              }});
    // The value is fixed and does not depend on what the coil holds, so one of the two checks may
    // write what is already there. The other must then change it, and a slave that echoes without
    // writing fails that one.
    for (const bool on : {true, false}) {
        checks->push_back(Check{
            QStringLiteral("fc5-%1").arg(latin1(on ? "on" : "off")),
            QStringLiteral("switch one coil %1 (%2): the request comes back as the reply, and "
                           "the coil is read back")
                .arg(latin1(on ? "on" : "off"), hexWord(on ? COIL_ON : COIL_OFF)),
            BOTH, scratchOf(Area::Coils, 1), [on](Session &s, const Taken &t) {
                const QByteArray request =
                    frameOf(singleWrite(s.station, Area::Coils, t.start, on));
                if (s.expectEcho(s.send(request), request))
                    s.expectValues(Area::Coils, t.start, {static_cast<quint16>(on)}, READ_BACK);
            }});
    }
    checks->push_back(Check{
        QStringLiteral("fc5-bad-value"),
        QStringLiteral("switch a coil with the value 0x1234, neither on nor off: exception 3, "
                       "the coil unchanged"),
        BOTH, scratchOf(Area::Coils, 1), [](Session &s, const Taken &t) {
            // Built with message directly: singleWrite would turn 0x1234 into the valid word for
            // on. The scratch coil is read afterwards because a slave might send the exception and
            // still switch it.
            if (s.expectException(
                    s.ask(message(s.station, FC_WRITE_SINGLE_COIL, {t.start, NOT_A_COIL_VALUE})),
                    FC_WRITE_SINGLE_COIL, EXC_ILLEGAL_DATA_VALUE))
                s.expectValues(Area::Coils, t.start, t.current, WRITTEN_ANYWAY);
        }});
    checks->push_back(Check{
        QStringLiteral("fc6-lowercase"),
        QStringLiteral("write one holding register with lowercase digits: stored as in "
                       "capitals, the echo keeps the lowercase digits"),
        DRIVER, scratchOf(Area::Registers, 1), [](Session &s, const Taken &t) {
            // The usual flip will not do, as its result may have no letters: a register holding
            // 0x5A5A would be sent 0. These two values consist of letters alone, and the second
            // one steps in when the first is already stored.
            const quint16 value = t.current.at(0) == LETTERS_VALUE ? LETTERS_OTHER : LETTERS_VALUE;
            // The lowercase frame is also what the echo is compared with, so a reply rewritten in
            // capitals fails although the value stored is the same.
            const QByteArray request = withLowercaseDigits(
                frameOf(singleWrite(s.station, Area::Registers, t.start, value)));
            if (s.expectEcho(s.send(request), request))
                s.expectValues(Area::Registers, t.start, {value}, READ_BACK);
        }});
    checks->push_back(
        Check{QStringLiteral("fc6-extra"),
              QStringLiteral("write one holding register with two extra characters before the LRC: "
                             "served, and the 19 characters echoed"),
              DRIVER, scratchOf(Area::Registers, 1), [](Session &s, const Taken &t) {
                  const quint16 value = changed(Area::Registers, t.current).at(0);
                  // One more message byte is two more characters, 17 + 2 = 19. It is appended
                  // before frameOf computes the LRC, so the frame has no fault but its length.
                  const QByteArray request =
                      frameOf(singleWrite(s.station, Area::Registers, t.start, value).append('\0'));
                  if (s.expectEcho(s.send(request), request))
                      s.expectValues(Area::Registers, t.start, {value}, READ_BACK);
              }});
    // The length of a multiple write against its quantity, and its byte
    // count field: this driver reads only the length, the standard also
    // the byte count.
    for (const bool words : {true, false}) {
        const Area area = areaOf(words);
        const int function = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        // Small runs that still leave data once a piece is cut off: two registers go from 4 data
        // bytes to 2, ten coils from 2 bytes to 1. With a single register or up to eight coils
        // nothing would be left.
        const int quantity = words ? 2 : 10;
        checks->push_back(Check{
            QStringLiteral("%1-length").arg(fc(function)),
            QStringLiteral("write %1 %2 in a frame one data %3 short: exception 3, nothing "
                           "written")
                .arg(quantity)
                .arg(latin1(words ? "holding registers" : "coils"),
                     latin1(words ? "word" : "byte")),
            DRIVER, scratchOf(area, quantity), [area, words, function](Session &s, const Taken &t) {
                QByteArray bytes =
                    writeManyMessage(s.station, area, t.start, changed(area, t.current));
                // Only data is cut. The quantity and the byte count still announce the full run,
                // and ask computes the LRC over what remains, so the missing piece is the only
                // thing wrong.
                bytes.chop(words ? 2 : 1);
                if (s.expectException(s.ask(bytes), function, EXC_ILLEGAL_DATA_VALUE))
                    s.expectValues(area, t.start, t.current, WRITTEN_ANYWAY);
            }});
        checks->push_back(
            Check{QStringLiteral("%1-byte-count").arg(fc(function)),
                  QStringLiteral("write %1 %2 with a byte count field 3 too large: %3")
                      .arg(quantity)
                      .arg(latin1(words ? "holding registers" : "coils"),
                           driver ? QStringLiteral("served, the byte count is never read")
                                  : QStringLiteral("exception 3, nothing written")),
                  BOTH, scratchOf(area, quantity),
                  [area, function, quantity](Session &s, const Taken &t) {
                      const QVector<quint16> values = changed(area, t.current);
                      QByteArray bytes = writeManyMessage(s.station, area, t.start, values);
                      // Changed in the message bytes before ask adds the LRC, so the checksum
                      // covers the wrong count and cannot be the reason for a refusal.
                      bytes[BYTE_COUNT_AT] =
                          static_cast<char>(byteAt(bytes, BYTE_COUNT_AT) + BYTE_COUNT_OFF_BY);
                      const Exchanged x = s.ask(bytes);
                      // The same request has opposite outcomes. The generic profile wants it
                      // refused with the old values in place, the driver's wants the usual reply
                      // and the new values stored.
                      if (!s.driver()) {
                          if (s.expectException(x, function, EXC_ILLEGAL_DATA_VALUE))
                              s.expectValues(area, t.start, t.current, WRITTEN_ANYWAY);
                      } else if (s.expectBytes(x, message(s.station, function, {t.start, quantity}),
                                               QStringLiteral("the reply"))) {
                          s.expectValues(area, t.start, values, READ_BACK);
                      }
                  }});
    }
}

// Rules of the frame and of the writes' length and range that a slave gets
// wrong without a damaged LRC.
void addWriteRuleChecks(std::vector<Check> *checks)
{
    checks->push_back(
        Check{QStringLiteral("broadcast-refused"),
              QStringLiteral("broadcast a coil write with the value 0x1234, which is refused: no "
                             "reply, the coil unchanged"),
              BOTH, scratchOf(Area::Coils, 1), [](Session &s, const Taken &t) {
                  // Silence alone would not do: a slave that carries out the bad write is just as
                  // quiet after a broadcast. Reading the coil back tells the two apart.
                  if (s.expectSilence(
                          s.ask(message(STATION_BROADCAST, FC_WRITE_SINGLE_COIL,
                                        {t.start, NOT_A_COIL_VALUE})),
                          QStringLiteral("nobody answers a broadcast, a refused one neither")))
                      s.expectValues(Area::Coils, t.start, t.current, WRITTEN_ANYWAY);
              }});
    // The counterpart of fc6-extra for a coil. The flipped state is sent, so the read that follows
    // shows whether the longer frame was carried out or merely echoed.
    checks->push_back(Check{
        QStringLiteral("fc5-extra"),
        QStringLiteral("switch one coil with two extra characters before the LRC: served, and "
                       "the 19 characters echoed"),
        DRIVER, scratchOf(Area::Coils, 1), [](Session &s, const Taken &t) {
            const quint16 value = changed(Area::Coils, t.current).at(0);
            const QByteArray request =
                frameOf(singleWrite(s.station, Area::Coils, t.start, value).append('\0'));
            if (s.expectEcho(s.send(request), request))
                s.expectValues(Area::Coils, t.start, {value}, READ_BACK);
        }});
    // A multiple write's frame must have exactly the length its quantity
    // gives: one character more or less (an odd count of message
    // characters, the LRC right for the bytes read) is refused as well.
    for (const bool words : {true, false}) {
        const Area area = areaOf(words);
        const int function = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        const int quantity = words ? 2 : 10;
        // Half a byte in either direction. Two registers make a frame of 27 characters, tried here
        // with 28 and 26; ten coils make 23, tried with 24 and 22. A slave that divides the length
        // by two and drops the remainder can miss such a difference.
        for (const bool more : {true, false}) {
            checks->push_back(Check{
                QStringLiteral("%1-one-%2").arg(fc(function), latin1(more ? "more" : "less")),
                QStringLiteral("write %1 %2 in a frame one character %3: exception 3, nothing "
                               "written")
                    .arg(quantity)
                    .arg(latin1(words ? "holding registers" : "coils"),
                         latin1(more ? "too long" : "too short")),
                DRIVER, scratchOf(area, quantity),
                [area, function, more](Session &s, const Taken &t) {
                    const QByteArray bytes =
                        writeManyMessage(s.station, area, t.start, changed(area, t.current));
                    // Both helpers take message bytes and return the finished frame, which is why
                    // it goes through send. Passing the result to ask would frame it a second
                    // time.
                    const QByteArray frame =
                        more ? withOneCharacterMore(bytes, '0') : withOneCharacterLess(bytes);
                    if (s.expectException(s.send(frame), function, EXC_ILLEGAL_DATA_VALUE))
                        s.expectValues(area, t.start, t.current, WRITTEN_ANYWAY);
                }});
        }
    }
}

void addWriteLimitChecks(std::vector<Check> *checks)
{
    // The needs come in two forms: limitsOf(area, 0) asks that the three limit addresses are
    // scratch but takes no value, and limitsOf(area, 1) also takes 59,999, so that its old value
    // is in t.current and can be compared.
    for (const bool words : {true, false}) {
        const Area area = areaOf(words);
        const int one = words ? FC_WRITE_SINGLE_REGISTER : FC_WRITE_SINGLE_COIL;
        const int many = words ? FC_WRITE_MULTIPLE_REGISTERS : FC_WRITE_MULTIPLE_COILS;
        const QString what = latin1(words ? "holding register" : "coil");
        checks->push_back(
            Check{QStringLiteral("%1-60000").arg(fc(one)),
                  QStringLiteral("write the %1 at address 60,000 (0, off): the echo").arg(what),
                  DRIVER, limitsOf(area, 0), [area](Session &s, const Taken &) {
                      const QByteArray request =
                          frameOf(singleWrite(s.station, area, LAST_SINGLE_ADDRESS, 0));
                      // The echo is all that can be judged, as no read function reaches 60,000.
                      s.expectEcho(s.send(request), request);
                  }});
        checks->push_back(Check{
            QStringLiteral("%1-60001").arg(fc(one)),
            QStringLiteral("write the %1 at address 60,001: exception 2").arg(what), DRIVER,
            limitsOf(area, 0), [area, one](Session &s, const Taken &) {
                // The address right after the last one a single write may use. The value is 0 here
                // as well, so a slave that wrongly accepts it leaves just a zero in a scratch
                // address.
                s.expectException(s.ask(singleWrite(s.station, area, LAST_SINGLE_ADDRESS + 1, 0)),
                                  one, EXC_ILLEGAL_DATA_ADDRESS);
            }});
        // The range is checked before the length: a run past 59,999 in a
        // frame of the wrong length is refused for its range.
        checks->push_back(Check{
            QStringLiteral("%1-address-first").arg(fc(many)),
            QStringLiteral("write 2 %1 from address 59,999 in a frame one data %2 short: "
                           "exception 2, the range is checked before the length")
                .arg(latin1(words ? "holding registers" : "coils"),
                     latin1(words ? "word" : "byte")),
            DRIVER, limitsOf(area, 1), [area, words, many](Session &s, const Taken &t) {
                // One changed value for 59,999 and a 0 for 60,000 make the run of two. A quantity
                // of 2 is what carries it past the end, 59,999 + 2 = 60,001.
                QVector<quint16> values = changed(area, t.current);
                values.append(0);
                QByteArray bytes = writeManyMessage(s.station, area, LAST_RUN_ADDRESS, values);
                bytes.chop(words ? 2 : 1);
                // The request is wrong twice, and the code tells the order: 2 if the range is
                // tested first, 3 if the length is. Of the two addresses only 59,999 can be read
                // back, and t.current holds exactly that one.
                if (s.expectException(s.ask(bytes), many, EXC_ILLEGAL_DATA_ADDRESS))
                    s.expectValues(area, LAST_RUN_ADDRESS, t.current, WRITTEN_ANYWAY);
            }});
        checks->push_back(Check{
            QStringLiteral("%1-60000").arg(fc(many)),
            QStringLiteral("write 1 %1 at address 60,000 by function %2 (0, off): exception 2, "
                           "only function %3 reaches it")
                .arg(latin1(words ? "holding register" : "coil"))
                .arg(many)
                .arg(one),
            DRIVER, limitsOf(area, 0), [area, many](Session &s, const Taken &) {
                // The quantity is 1 and the length is right, so the address alone can cause the
                // refusal. A slave with one common limit for single and multiple writes gives
                // itself away here.
                s.expectException(
                    s.ask(writeManyMessage(s.station, area, LAST_SINGLE_ADDRESS, {0})), many,
                    EXC_ILLEGAL_DATA_ADDRESS);
            }});
        // The two sides of the limit: a run of 1 ends at 59,999 and is served, a run of 2 reaches
        // 60,000 and must be refused as a whole.
        for (const int quantity : {1, 2}) {
            checks->push_back(Check{
                QStringLiteral("%1-59999-q%2").arg(fc(many)).arg(quantity),
                QStringLiteral("write %1 from address 59,999: %2")
                    .arg(plural(quantity, words ? "holding register" : "coil",
                                words ? "holding registers" : "coils"),
                         quantity == 1 ? QStringLiteral("served and read back")
                                       : QStringLiteral("exception 2, nothing written")),
                DRIVER, limitsOf(area, 1), [area, many, quantity](Session &s, const Taken &t) {
                    QVector<quint16> values = changed(area, t.current);
                    if (quantity == 2)
                        values.append(0);
                    const Exchanged x =
                        s.ask(writeManyMessage(s.station, area, LAST_RUN_ADDRESS, values));
                    if (quantity == 2) {
                        // Reading 59,999 afterwards finds a slave that writes value by value and
                        // notices the end of the range only when it gets there.
                        if (s.expectException(x, many, EXC_ILLEGAL_DATA_ADDRESS))
                            s.expectValues(area, LAST_RUN_ADDRESS, t.current, WRITTEN_ANYWAY);
                    } else if (s.expectBytes(x, message(s.station, many, {LAST_RUN_ADDRESS, 1}),
                                             QStringLiteral("the reply"))) {
                        // With a quantity of 1 nothing was appended, so values holds the single
                        // value for 59,999 and the comparison stays inside the readable range.
                        s.expectValues(area, LAST_RUN_ADDRESS, values, READ_BACK);
                    }
                }});
        }
    }
}

// Writes to station 0 are carried out and never answered; writes to
// another station are neither.
void addBroadcastChecks(std::vector<Check> *checks)
{
    struct Case {
        bool words;
        bool single;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        const Area area = areaOf(c.words);
        const int function = c.words
            ? (c.single ? FC_WRITE_SINGLE_REGISTER : FC_WRITE_MULTIPLE_REGISTERS)
            : (c.single ? FC_WRITE_SINGLE_COIL : FC_WRITE_MULTIPLE_COILS);
        // A single write takes one address. The multiple ones take 3 registers or 10 coils, enough
        // for the coils to need a second data byte.
        const int count = c.single ? 1 : (c.words ? 3 : 10);
        checks->push_back(Check{
            QStringLiteral("broadcast-%1").arg(fc(function)),
            QStringLiteral("broadcast a write of %1 (function %2): no reply, and the %3 read back")
                .arg(plural(count, c.words ? "holding register" : "coil",
                            c.words ? "holding registers" : "coils"))
                .arg(function)
                .arg(latin1(count == 1 ? "value" : "values")),
            BOTH, scratchOf(area, count), [c, area](Session &s, const Taken &t) {
                const QVector<quint16> values = changed(area, t.current);
                const QByteArray bytes = c.single
                    ? singleWrite(STATION_BROADCAST, area, t.start, values.at(0))
                    : writeManyMessage(STATION_BROADCAST, area, t.start, values);
                // With no reply to look at, reading the addresses back is the only evidence that
                // the write was done. The values differ from the old ones, so a slave that ignores
                // broadcasts cannot pass by chance.
                if (s.expectSilence(s.ask(bytes), QStringLiteral("nobody answers a broadcast")))
                    s.expectValues(area, t.start, values,
                                   QStringLiteral("the broadcast was not carried out"));
            }});
    }
    checks->push_back(Check{
        QStringLiteral("other-station-write"),
        QStringLiteral("write a holding register of another station: no reply, nothing written"),
        BOTH, scratchOf(Area::Registers, 1), [](Session &s, const Taken &t) {
            // The value would change the register if it were written, so a slave that keeps quiet
            // but ignores the station number is found by the read that follows.
            if (s.expectSilence(s.ask(singleWrite(s.other, Area::Registers, t.start,
                                                  changed(Area::Registers, t.current).at(0))),
                                QStringLiteral("the frame is for station %1").arg(s.other)))
                s.expectValues(Area::Registers, t.start, t.current,
                               QStringLiteral("carried out the write for station %1").arg(s.other));
        }});
}

// Damaged frames, after the restore.
void addDamagedFrameChecks(std::vector<Check> *checks, bool driver)
{
    // All checks added here end with the damaged flag set, by which runCheck skips them once the
    // slave has been marked stuck. A new check that sends a broken frame belongs here with that
    // flag.
    checks->push_back(
        Check{QStringLiteral("bad-lrc-read"),
              driver ? QStringLiteral("a read with a wrong LRC: exception 8")
                     : QStringLiteral("a read with a wrong LRC: no reply"),
              BOTH, Need{},
              [](Session &s, const Taken &) {
                  const Exchanged x = s.send(
                      withWrongLrc(frameOf(message(s.station, FC_READ_HOLDING_REGISTERS, {0, 1}))));
                  // The one fault has two right answers: this driver reports it with its own
                  // exception code, while the standard has a slave drop the frame.
                  if (s.driver())
                      s.expectException(x, FC_READ_HOLDING_REGISTERS, EXC_LRC_ERROR);
                  else
                      s.expectSilence(x, QStringLiteral("a frame with a wrong LRC is dropped"));
              },
              true});
    // Must stay directly behind bad-lrc-read, whose aftermath it looks at. With another check
    // between them, a slave that needs one good frame to recover would already have had it.
    checks->push_back(
        Check{QStringLiteral("after-bad-lrc"),
              QStringLiteral("the next good read after a wrong LRC: answered"), BOTH, Need{},
              [](Session &s, const Taken &) {
                  if (!s.expectRead(s.ask(message(s.station, FC_READ_HOLDING_REGISTERS, {0, 1})),
                                    FC_READ_HOLDING_REGISTERS, 2))
                      s.markStuck();
              },
              true});
    checks->push_back(Check{
        QStringLiteral("lowercase-lrc"),
        QStringLiteral("a read whose LRC is written in lowercase: exception 8, the LRC must be "
                       "in capitals"),
        DRIVER, Need{},
        [](Session &s, const Taken &) {
            // A quantity whose LRC has a letter in it.
            QByteArray frame;
            // Raising the quantity by one lowers the LRC by one, so sixteen steps take its last
            // digit through all hex digits and the bound of 64 is ample. For station 1 the first
            // try is enough: the bytes add up to 5 and the LRC is FB. The frame starts empty, so
            // the loop builds at least one.
            for (int quantity = 1; quantity < 64 && !hasLowercase(frame); ++quantity)
                frame = withLowercaseLrc(
                    frameOf(message(s.station, FC_READ_HOLDING_REGISTERS, {0, quantity})));
            s.expectException(s.send(frame), FC_READ_HOLDING_REGISTERS, EXC_LRC_ERROR);
        },
        true});
    checks->push_back(Check{
        QStringLiteral("bad-lrc-write"),
        QStringLiteral("write a holding register with a wrong LRC: %1, nothing written")
            .arg(driver ? QStringLiteral("exception 8") : QStringLiteral("no reply")),
        BOTH, scratchOf(Area::Registers, 1),
        [](Session &s, const Taken &t) {
            const Exchanged x = s.send(withWrongLrc(frameOf(singleWrite(
                s.station, Area::Registers, t.start, changed(Area::Registers, t.current).at(0)))));
            // True when the slave reacted as its profile demands, which in the generic profile
            // means no reply at all. Either way the register is then compared, as a write may be
            // carried out before the LRC is looked at.
            const bool replied = s.driver()
                ? s.expectException(x, FC_WRITE_SINGLE_REGISTER, EXC_LRC_ERROR)
                : s.expectSilence(x, QStringLiteral("a frame with a wrong LRC is dropped"));
            if (replied)
                s.expectValues(Area::Registers, t.start, t.current, WRITTEN_ANYWAY);
        },
        true});
    checks->push_back(
        Check{QStringLiteral("bad-lrc-broadcast"),
              QStringLiteral("broadcast a write with a wrong LRC: no reply, nothing written"), BOTH,
              scratchOf(Area::Registers, 1),
              [](Session &s, const Taken &t) {
                  // Silence is due in both profiles. Even the driver, which otherwise answers a
                  // wrong LRC with exception 8, may not answer a broadcast.
                  if (s.expectSilence(s.send(withWrongLrc(frameOf(
                                          singleWrite(STATION_BROADCAST, Area::Registers, t.start,
                                                      changed(Area::Registers, t.current).at(0))))),
                                      QStringLiteral("nobody answers a broadcast")))
                      s.expectValues(Area::Registers, t.start, t.current, WRITTEN_ANYWAY);
              },
              true});
    checks->push_back(Check{
        QStringLiteral("bad-lrc-other-station"),
        QStringLiteral("a read for another station with a wrong LRC: no reply"), BOTH, Need{},
        [](Session &s, const Taken &) {
            // The same holds for a frame addressed elsewhere: exception 8 would be a reply in
            // another station's place, so the station number counts before the LRC does.
            s.expectSilence(
                s.send(withWrongLrc(frameOf(message(s.other, FC_READ_HOLDING_REGISTERS, {0, 1})))),
                QStringLiteral("the frame is for station %1").arg(s.other));
        },
        true});
    checks->push_back(
        Check{QStringLiteral("short-frames"),
              QStringLiteral(
                  "frames of 16, 13 and 10 characters (function 7, right LRC): no reply to any, "
                  "frames have 17 characters at least"),
              DRIVER, Need{},
              [](Session &s, const Taken &) {
                  // The first length that fails ends the loop, so the report names one frame and
                  // the remaining timeouts are not waited out.
                  for (const int length : SHORT_FRAME_LENGTHS) {
                      if (!s.ok())
                          break;
                      // The message bytes a frame of this length carries; an even
                      // length has one character more before the LRC.
                      QByteArray bytes(std::max((length - FRAME_ENVELOPE_CHARS) / 2, 2), '\0');
                      // Five characters surround the message: the colon, two for the LRC, CR and
                      // LF. Length 16 gives 5 bytes and one extra character, 13 gives 4 bytes, and
                      // 10 gives 2 bytes and one extra. The minimum of two keeps these indexes
                      // valid.
                      bytes[0] = static_cast<char>(s.station);
                      bytes[1] = static_cast<char>(FC_SHORT);
                      const QByteArray frame =
                          length % 2 == 0 ? withOneCharacterMore(bytes, '0') : frameOf(bytes);
                      s.expectSilence(s.send(frame),
                                      QStringLiteral("a frame of %1 characters is too short "
                                                     "to be one")
                                          .arg(frame.size()));
                  }
              },
              true});
    checks->push_back(
        Check{QStringLiteral("lf-without-cr"),
              QStringLiteral("a read ending in LF without CR: no reply, a frame ends in CR LF"),
              DRIVER, Need{},
              [](Session &s, const Taken &) {
                  // Two extra characters keep it 18 characters long without the CR.
                  const QByteArray frame = withoutCr(
                      frameOf(message(s.station, FC_READ_HOLDING_REGISTERS, {0, 1}).append('\0')));
                  // 17 characters plus 2 for the zero byte, less the CR, make 18. That is above
                  // the minimum of 17, so the missing CR and not the length must be what silences
                  // the slave.
                  s.expectSilence(s.send(frame), QStringLiteral("the frame does not end in CR LF"));
              },
              true});
    checks->push_back(Check{
        QStringLiteral("odd-hex-read"),
        QStringLiteral("a read of 1 holding register with one more character before the LRC, an "
                       "odd count of hex characters: served, the character ignored"),
        DRIVER, Need{},
        [](Session &s, const Taken &) {
            // The frame has 18 characters. A quantity of 1 must still give 2 data bytes, so the
            // odd character may not be taken into the quantity. A multiple write with such a
            // character is refused instead, as its length is compared exactly.
            s.expectRead(s.send(withOneCharacterMore(
                             message(s.station, FC_READ_HOLDING_REGISTERS, {0, 1}), '7')),
                         FC_READ_HOLDING_REGISTERS, 2);
        },
        true});
    checks->push_back(
        Check{QStringLiteral("short-frame"),
              QStringLiteral("a 9-character frame (function 7, read exception status): no reply, "
                             "frames have 17 characters at least"),
              DRIVER, Need{},
              [](Session &s, const Taken &) {
                  // Station and function alone are a complete request for function 7 in the
                  // standard, so a slave may rightly answer it elsewhere. Silence is expected of
                  // this driver only, hence the profile.
                  QByteArray bytes;
                  bytes.append(static_cast<char>(s.station));
                  bytes.append(static_cast<char>(FC_SHORT));
                  s.expectSilence(s.ask(bytes), QStringLiteral("the frame is too short to be one"));
              },
              true});
}

}  // namespace

// Asks for count scratch addresses wherever the session has them; the body learns the place from
// Taken::start and the old values from Taken::current.
Need scratchOf(Area area, int count) { return Need{Need::Kind::Scratch, area, count}; }
// Asks for the fixed addresses around the write limit. The count says how many values are taken
// from 59,999 on, and with 0 the addresses only have to be scratch.
Need limitsOf(Area area, int count) { return Need{Need::Kind::Limits, area, count}; }

// Builds the whole list without a slave: the bodies get their session and addresses when they are
// run. The driver flag has to match the profile of the session later passed to runCheck.
std::vector<Check> battery(bool driver)
{
    std::vector<Check> checks;
    addReadQuantityChecks(&checks, driver);
    addAddressChecks(&checks);
    addOtherChecks(&checks);
    addWriteQuantityChecks(&checks, driver);
    addDataChecks(&checks, driver);
    addSingleWriteChecks(&checks, driver);
    addWriteRuleChecks(&checks);
    addWriteLimitChecks(&checks);
    addBroadcastChecks(&checks);
    // Has to stay last, as the restore of written values takes place between the checks without
    // the damaged flag and those with it.
    addDamagedFrameChecks(&checks, driver);
    return checks;
}

// Runs one check from start to end: it opens the result, obtains the addresses the check needs,
// lets the body judge, and closes the result. The body is not called if the check is skipped or
// its addresses cannot be had.
CheckResult runCheck(Session &session, const Check &check)
{
    CheckResult result;
    result.id = check.id;
    result.title = check.title;
    QElapsedTimer clock;
    clock.start();
    // From here on the session reports into this local result, so each way out has to pass end
    // before the result is returned.
    session.begin(&result);
    Taken taken;
    bool ready = true;
    // Tested before the need, so that no addresses are taken for a check that is not going to run.
    // Checks without the damaged flag run even when the slave is marked stuck.
    if (check.damaged && session.stuck()) {
        session.skip(QStringLiteral("the slave stopped answering after a frame with a wrong LRC "
                                    "(after-bad-lrc)"));
        ready = false;
    } else if (check.need.kind == Need::Kind::Scratch) {
        ready = session.take(check.need.area, check.need.count, &taken);
    } else if (check.need.kind == Need::Kind::Limits) {
        // The scratch range is tested first, and nothing at the limits is taken without it. A
        // count of 0 ends the condition there and leaves taken empty, which is why the bodies with
        // that need ignore it.
        ready = session.scratchCovering(check.need.area, LIMIT_SCRATCH_FIRST, LIMIT_SCRATCH_LAST)
            && (check.need.count == 0
                || session.takeAt(check.need.area, LIMIT_SCRATCH_FIRST, check.need.count, &taken));
    }
    if (ready) {
        // Announced before the body runs, so the session knows the run before the first write can
        // change it. For a need of limitsOf(area, 0) the size is 0: those bodies write zeros at
        // addresses whose values were not taken.
        if (check.need.kind != Need::Kind::Nothing)
            session.writing(check.need.area, taken.start, taken.current.size());
        check.body(session, taken);
    }
    // Reached on all paths, after a skip or a failed take too.
    session.end();
    // The time includes taking the addresses and waiting out timeouts, not just the body.
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}
