// The scratch ledger of a conformance run: the first value of every scratch
// address the run writes, read twice before its first write, and which
// addresses were written since they were last seen restored. The restore
// plan comes from the ledger alone: every address written is written back
// to its first value, whatever a read said since, and only a separate read
// afterwards confirms it. No line here.
#ifndef MAS_POLL_CONFORMANCE_LEDGER_H
#define MAS_POLL_CONFORMANCE_LEDGER_H

#include "frames.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

#include <vector>

// One request of a restore or of its read-back: count values from start.
struct Span {
    int start = 0;
    int count = 0;
    QVector<quint16> values;  // for a write: the first values; for a read: empty
};

// An address that the read-back did not confirm.
struct Unrestored {
    Area area;
    int address;
    quint16 firstValue;
};

class ScratchLedger {
public:
    // The two reads of addresses start to start + n - 1 made before any
    // write there. Addresses already in the ledger keep their first value;
    // the others take it where both reads agree and are refused writes where
    // they differ. Returns the addresses found unsteady now or before.
    QVector<int> noteFirstReads(Area area, int start, const QVector<quint16> &first,
                                const QVector<quint16> &second);
    // Every address from start to start + count - 1 has a first value and
    // may be written.
    bool known(Area area, int start, int count) const;
    // The addresses the ledger has no first value for among these.
    QVector<int> unknown(Area area, int start, int count) const;
    QVector<int> unsteady(Area area, int start, int count) const;
    quint16 firstValue(Area area, int address) const;

    // A write that may change these addresses is about to be sent (whether or
    // not the slave is meant to carry it out). Only addresses known() are
    // ever written.
    void written(Area area, int start, int count);

    // The writes that put every address written since its last confirmed
    // restore back to its first value: runs of consecutive addresses, at
    // most most values a request.
    std::vector<Span> restoreWrites(Area area, int most) const;
    // The reads that confirm the restore: the same addresses, at most most
    // a request (values empty).
    std::vector<Span> restoreReads(Area area, int most) const;
    // What a read-back of the restore found from start: the addresses that
    // hold their first values again are confirmed, and need no further
    // restore until they are written again.
    void noteReadBack(Area area, int start, const QVector<quint16> &values);
    // The addresses written and not confirmed since, in address order.
    QVector<Unrestored> unrestored() const;

    // Addresses written at some time during the run.
    int everWritten(Area area) const;
    bool wroteAnything() const;

private:
    struct Book {
        QMap<int, quint16> first;
        QSet<int> unsteady;
        QSet<int> pending;  // written, not confirmed restored since
        QSet<int> ever;
    };
    Book &book(Area area) { return area == Area::Registers ? registers_ : coils_; }
    const Book &book(Area area) const { return area == Area::Registers ? registers_ : coils_; }
    std::vector<Span> spans(Area area, int most, bool withValues) const;

    Book registers_;
    Book coils_;
};

#endif  // MAS_POLL_CONFORMANCE_LEDGER_H
