// The scratch ledger of a conformance run: first values only from two reads
// that agree before any write, a restore plan made from what was written and
// never from what a read said, and only a read-back after the restore
// confirms an address.
#include "ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

QVector<quint16> values(std::initializer_list<quint16> list) { return QVector<quint16>(list); }

struct SpanSeen {
    int start;
    int count;
    std::vector<int> values;
    bool operator==(const SpanSeen &o) const
    {
        return start == o.start && count == o.count && values == o.values;
    }
};

std::ostream &operator<<(std::ostream &out, const SpanSeen &s)
{
    out << "{" << s.start << ", " << s.count << ", [";
    for (const int v : s.values)
        out << v << " ";
    return out << "]}";
}

std::vector<SpanSeen> seen(const std::vector<Span> &spans)
{
    std::vector<SpanSeen> out;
    for (const Span &s : spans)
        out.push_back(
            SpanSeen{s.start, s.count, std::vector<int>(s.values.begin(), s.values.end())});
    return out;
}

std::vector<int> addresses(const QVector<Unrestored> &left, Area area)
{
    std::vector<int> out;
    for (const Unrestored &u : left) {
        if (u.area == area)
            out.push_back(u.address);
    }
    return out;
}

TEST(ScratchLedger, FirstValuesComeOnlyFromTwoReadsThatAgree)
{
    const struct {
        const char *name;
        QVector<quint16> first;
        QVector<quint16> second;
        std::vector<int> unsteady;
        std::vector<int> known;
    } cases[] = {
        {"both reads agree", values({7, 8, 9}), values({7, 8, 9}), {}, {100, 101, 102}},
        {"the middle one differs", values({7, 8, 9}), values({7, 5, 9}), {101}, {100, 102}},
        {"all differ", values({1, 2, 3}), values({4, 5, 6}), {100, 101, 102}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchLedger ledger;
        const QVector<int> unsteady =
            ledger.noteFirstReads(Area::Registers, 100, c.first, c.second);
        EXPECT_EQ(c.unsteady, std::vector<int>(unsteady.begin(), unsteady.end()));
        for (int a = 100; a <= 102; ++a) {
            const bool known = std::find(c.known.begin(), c.known.end(), a) != c.known.end();
            EXPECT_EQ(known, ledger.known(Area::Registers, a, 1)) << a;
            if (known) {
                EXPECT_EQ(c.first.at(a - 100), ledger.firstValue(Area::Registers, a)) << a;
            }
        }
        EXPECT_EQ(c.unsteady.empty(), ledger.known(Area::Registers, 100, 3));
        // The coils are a ledger of their own.
        EXPECT_FALSE(ledger.known(Area::Coils, 100, 1));
    }
}

TEST(ScratchLedger, AFirstValueIsNeverReplacedByALaterRead)
{
    ScratchLedger ledger;
    ledger.noteFirstReads(Area::Coils, 10, values({1, 0}), values({1, 0}));
    ledger.written(Area::Coils, 10, 2);
    // The check's own reads after its write, and another pair of reads that
    // take in one address more: only address 12 is new.
    ledger.noteFirstReads(Area::Coils, 10, values({0, 1, 1}), values({0, 1, 1}));
    EXPECT_EQ(1, ledger.firstValue(Area::Coils, 10));
    EXPECT_EQ(0, ledger.firstValue(Area::Coils, 11));
    EXPECT_EQ(1, ledger.firstValue(Area::Coils, 12));
    // An unsteady address stays refused even when two later reads agree.
    ledger.noteFirstReads(Area::Coils, 20, values({0}), values({1}));
    const QVector<int> again = ledger.noteFirstReads(Area::Coils, 20, values({1}), values({1}));
    EXPECT_EQ(std::vector<int>{20}, std::vector<int>(again.begin(), again.end()));
    EXPECT_FALSE(ledger.known(Area::Coils, 20, 1));
}

TEST(ScratchLedger, TheRestoreWritesEveryAddressWrittenWithItsFirstValue)
{
    ScratchLedger ledger;
    QVector<quint16> first;
    for (int i = 0; i < 10; ++i)
        first.append(static_cast<quint16>(0x100 + i));
    ledger.noteFirstReads(Area::Registers, 100, first, first);
    ledger.written(Area::Registers, 100, 3);
    ledger.written(Area::Registers, 102, 2);  // overlaps: 100 to 103
    ledger.written(Area::Registers, 107, 2);  // a gap, then 107 and 108
    ledger.written(Area::Registers, 200, 1);  // no first value: never written back
    EXPECT_EQ(
        (std::vector<SpanSeen>{{100, 4, {0x100, 0x101, 0x102, 0x103}}, {107, 2, {0x107, 0x108}}}),
        seen(ledger.restoreWrites(Area::Registers, 123)));
    // At most `most` values a request.
    EXPECT_EQ((std::vector<SpanSeen>{
                  {100, 3, {0x100, 0x101, 0x102}}, {103, 1, {0x103}}, {107, 2, {0x107, 0x108}}}),
              seen(ledger.restoreWrites(Area::Registers, 3)));
    EXPECT_EQ((std::vector<SpanSeen>{{100, 3, {}}, {103, 1, {}}, {107, 2, {}}}),
              seen(ledger.restoreReads(Area::Registers, 3)));
    EXPECT_EQ(6, ledger.everWritten(Area::Registers));
    EXPECT_TRUE(ledger.restoreWrites(Area::Coils, 1968).empty());
}

// A slave (or a relay) that answers the first read after a write with the
// reply from before it: the check's read-back shows the first values. The
// restore must write those addresses all the same, and only the read-back
// after the restore may confirm them.
TEST(ScratchLedger, AStaleReadAfterAWriteNeverSparesTheRestore)
{
    ScratchLedger ledger;
    ledger.noteFirstReads(Area::Coils, 100, values({0, 0, 0}), values({0, 0, 0}));
    ledger.written(Area::Coils, 100, 3);
    // Whatever the checks read since, the plan holds all three.
    EXPECT_EQ((std::vector<SpanSeen>{{100, 3, {0, 0, 0}}}),
              seen(ledger.restoreWrites(Area::Coils, 1968)));
    // The read-back after the restore is stale in its turn at 101: 101 is
    // not confirmed and is named with the value due.
    ledger.noteReadBack(Area::Coils, 100, values({0, 1, 0}));
    const QVector<Unrestored> left = ledger.unrestored();
    ASSERT_EQ(1, left.size());
    EXPECT_EQ(101, left[0].address);
    EXPECT_EQ(0, left[0].firstValue);
    EXPECT_EQ(std::vector<int>{101}, addresses(left, Area::Coils));
    // The next restore writes 101 only, and a good read-back confirms it.
    EXPECT_EQ((std::vector<SpanSeen>{{101, 1, {0}}}),
              seen(ledger.restoreWrites(Area::Coils, 1968)));
    ledger.noteReadBack(Area::Coils, 101, values({0}));
    EXPECT_TRUE(ledger.unrestored().isEmpty());
    // Written again after it was confirmed: back in the plan.
    ledger.written(Area::Coils, 100, 1);
    EXPECT_EQ((std::vector<SpanSeen>{{100, 1, {0}}}),
              seen(ledger.restoreWrites(Area::Coils, 1968)));
    EXPECT_EQ(3, ledger.everWritten(Area::Coils));
}

TEST(ScratchLedger, UnrestoredAddressesAreListedInOrderForBothAreas)
{
    ScratchLedger ledger;
    ledger.noteFirstReads(Area::Registers, 5, values({0x11, 0x22}), values({0x11, 0x22}));
    ledger.noteFirstReads(Area::Coils, 5, values({1}), values({1}));
    EXPECT_FALSE(ledger.wroteAnything());
    ledger.written(Area::Coils, 5, 1);
    ledger.written(Area::Registers, 6, 1);
    ledger.written(Area::Registers, 5, 1);
    EXPECT_TRUE(ledger.wroteAnything());
    ledger.noteReadBack(Area::Registers, 5, values({0x99, 0x99}));  // neither holds its value
    const QVector<Unrestored> left = ledger.unrestored();
    ASSERT_EQ(3, left.size());
    EXPECT_EQ((std::vector<int>{5, 6}), addresses(left, Area::Registers));
    EXPECT_EQ(0x22, left[1].firstValue);
    EXPECT_EQ(std::vector<int>{5}, addresses(left, Area::Coils));
}

}  // namespace
