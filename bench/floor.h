// The floor: the work that the host interface itself imposes on every
// request, whatever the driver does. A 17-character request is decoded and
// its LRC checked, a 19-character reply is encoded, and one FRAME_PRO record
// is appended to a QList that was emptied first and copied out once into the
// host's record. A driver cannot serve a read of two words for less; the
// benchmarks report every case as a multiple of this.
#ifndef MAS_BENCH_FLOOR_H
#define MAS_BENCH_FLOOR_H

#include <modbus_ascii_slave/intf.h>

#include <QByteArray>
#include <QList>

class Floor {
public:
    Floor();

    // Returns the reply's length, 19, or 0 when the LRC is wrong.
    int serve(const QByteArray &request);

    // The request it serves: a read of two words from station 1.
    static QByteArray request();

    const FRAME_PRO &record() const { return host_; }

private:
    unsigned char words_[4];  // the two words read, high byte first
    QList<FRAME_PRO> queue_;
    // Composed in place and appended by copy: the 19 characters are written
    // anew each time, the rest of the record stays as it was built (zero).
    FRAME_PRO composed_;
    FRAME_PRO host_;
};

#endif  // MAS_BENCH_FLOOR_H
