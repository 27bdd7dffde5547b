/*
 * Keeps, for registers and coils apart, the value an address had before the run wrote there, and
 * which addresses still await proof of being restored. An address goes from noteFirstReads to
 * written, which makes it pending, then into the restore plan, and leaves pending only when
 * noteReadBack sees its first value again. Planning changes nothing, so writes and reads cover the
 * same addresses until a read-back is noted.
 */
#include "ledger.h"

#include <algorithm>

QVector<int> ScratchLedger::noteFirstReads(Area area, int start, const QVector<quint16> &first,
                                           const QVector<quint16> &second)
{
    Book &b = book(area);
    const int n = std::min(first.size(), second.size());
    for (int i = 0; i < n; ++i) {
        const int a = start + i;
        // A later read may show a value the run itself wrote, so what the first pair of reads
        // settled stands.
        if (b.first.contains(a) || b.unsteady.contains(a))
            continue;
        if (first.at(i) == second.at(i))
            b.first.insert(a, first.at(i));
        else
            b.unsteady.insert(a);
    }
    return unsteady(area, start, n);
}

bool ScratchLedger::known(Area area, int start, int count) const
{
    return unknown(area, start, count).isEmpty();
}

// Unsteady addresses are among these, since they never get a first value; known therefore refuses
// them too.
QVector<int> ScratchLedger::unknown(Area area, int start, int count) const
{
    const Book &b = book(area);
    QVector<int> out;
    for (int a = start; a < start + count; ++a) {
        if (!b.first.contains(a))
            out.append(a);
    }
    return out;
}

QVector<int> ScratchLedger::unsteady(Area area, int start, int count) const
{
    const Book &b = book(area);
    QVector<int> out;
    for (int a = start; a < start + count; ++a) {
        if (b.unsteady.contains(a))
            out.append(a);
    }
    return out;
}

quint16 ScratchLedger::firstValue(Area area, int address) const
{
    // Gives 0 for an address without a first value, just as for a stored 0; known tells the two
    // apart.
    return book(area).first.value(address);
}

void ScratchLedger::written(Area area, int start, int count)
{
    Book &b = book(area);
    for (int a = start; a < start + count; ++a) {
        // An address without a first value is left out, as there would be nothing to restore it
        // to.
        if (b.first.contains(a)) {
            b.pending.insert(a);
            b.ever.insert(a);
        }
    }
}

std::vector<Span> ScratchLedger::spans(Area area, int most, bool withValues) const
{
    const Book &b = book(area);
    std::vector<int> addresses(b.pending.begin(), b.pending.end());
    std::sort(addresses.begin(), addresses.end());
    std::vector<Span> out;
    for (const int a : addresses) {
        // A gap or a full span starts a new one: with 10, 11, 12 and 20 pending and most 2, the
        // spans are 10 to 11, 12, and 20. This needs the sorting above, as a QSet has no order.
        if (out.empty() || out.back().start + out.back().count != a || out.back().count >= most)
            out.push_back(Span{a, 0, {}});
        ++out.back().count;
        if (withValues)
            out.back().values.append(b.first.value(a));
    }
    return out;
}

std::vector<Span> ScratchLedger::restoreWrites(Area area, int most) const
{
    return spans(area, most, true);
}

std::vector<Span> ScratchLedger::restoreReads(Area area, int most) const
{
    return spans(area, most, false);
}

void ScratchLedger::noteReadBack(Area area, int start, const QVector<quint16> &values)
{
    Book &b = book(area);
    for (int i = 0; i < values.size(); ++i) {
        const int a = start + i;
        if (b.pending.contains(a) && b.first.value(a) == values.at(i))
            b.pending.remove(a);
    }
}

QVector<Unrestored> ScratchLedger::unrestored() const
{
    QVector<Unrestored> out;
    for (const Area area : {Area::Registers, Area::Coils}) {
        const Book &b = book(area);
        std::vector<int> addresses(b.pending.begin(), b.pending.end());
        std::sort(addresses.begin(), addresses.end());
        for (const int a : addresses)
            out.append(Unrestored{area, a, b.first.value(a)});
    }
    return out;
}

int ScratchLedger::everWritten(Area area) const { return book(area).ever.size(); }

bool ScratchLedger::wroteAnything() const
{
    return !registers_.ever.isEmpty() || !coils_.ever.isEmpty();
}
