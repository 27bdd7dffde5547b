// A panel host as the benchmarks run it. It loads the built driver library
// as the tests and the host program load it (common/driver_api.h: dlopen,
// then dlsym), so every request pays exactly what it pays in a real host: calls
// into the shared library, the library's own calls into Qt Core, its
// allocations. LB, LW and the QMutex guarding them are the tests' host areas
// (tests/support/host_areas.h). The value-change function is its own and only
// counts, since it is part of every counted figure of a changing write. It
// keeps one info text and one frame record for every request, as a host's
// receive loop does.
#ifndef MAS_BENCH_HOST_H
#define MAS_BENCH_HOST_H

#include "common/driver_api.h"
#include "support/host_areas.h"

#include <modbus_ascii_slave/intf.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// One benchmark case: the frames a master sends, in turn, and what each of
// them must give before any timing is trusted.
struct BenchCase {
    const char *name;
    const char *description;
    std::vector<QByteArray> frames;
    int expectedResult;         // of intf_dealRcvFrame
    int expectedReplyLength;    // frameLen of the fetched reply, 0 for none
    int expectedNotifications;  // value-change calls per request
};

class BenchHost {
public:
    // Loads the library; on failure error() says why and ok() is false.
    explicit BenchHost(const std::string &libraryPath);
    BenchHost(const BenchHost &) = delete;
    BenchHost &operator=(const BenchHost &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // Configures the driver for station 1 and leaves one reply queued, as
    // after any served request: the state every case starts from.
    void configure();

    // One request end to end: intf_dealRcvFrame, and on result 6 the reply
    // fetched with intf_getSendFrame. Returns intf_dealRcvFrame's result.
    int serve(const QByteArray &frame)
    {
        const int result = api_.dealRcvFrame(&frame, &info_);
        if (result == INTF_REPLY_QUEUED)
            api_.getSendFrame(&record_);
        return result;
    }

    // Serves every frame of the case once and compares with what it must
    // give; returns an empty text or what went wrong.
    std::string check(const BenchCase &benchCase);

    const FRAME_PRO &record() const { return record_; }

    static long notifications;

private:
    static int valueChanged(int, int, QString, int);

    std::string error_;
    DriverApi api_{};
    HostAreas areas_;
    QString info_;
    FRAME_PRO record_;
};

// Every case the benchmark program knows, in the order it reports them.
std::vector<BenchCase> benchCases();

#endif  // MAS_BENCH_HOST_H
