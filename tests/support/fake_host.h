// A host as the driver sees one: LB and LW areas of the sizes the handlers
// reach, a real QMutex guarding them, and a value-change function that
// records every call and whether the mutex was held at the time.
#ifndef MAS_TESTS_FAKE_HOST_H
#define MAS_TESTS_FAKE_HOST_H

#include "support/driver_api.h"

#include <QMutex>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

struct Notification {
    int first;
    int second;
    QString area;
    int address;
    bool mutexHeld;
    // The area as the host could read it during the call (not compared):
    // the value at the address and at the address after it.
    unsigned stored = 0;
    unsigned nextStored = 0;

    bool operator==(const Notification &other) const
    {
        return first == other.first && second == other.second && area == other.area
            && address == other.address && mutexHeld == other.mutexHeld;
    }
};

void PrintTo(const Notification &n, std::ostream *os);

// What one call of intf_dealRcvFrame gave, and the reply fetched after it.
struct Served {
    int result = 0;
    QString info;
    int fetched = 0;  // intf_getSendFrame's result
    FRAME_PRO record;
    std::string reply() const
    {
        return fetched ? std::string(record.frameData, static_cast<size_t>(record.frameLen))
                       : std::string();
    }
};

class FakeHost {
public:
    static constexpr size_t LB_SIZE = INTF_LB_SIZE;
    static constexpr size_t LW_SIZE = INTF_LW_SIZE;
    static constexpr const char *STATION_1 = "0#0#1#0#0";

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    const DriverApi &api() const { return api_; }

    // Registers the recorder and hands the areas and mutex to the driver.
    void configure(const char *property = STATION_1);
    // Sends one frame and fetches the reply when one is queued.
    Served serve(const std::string &frame);
    // Sends one frame and returns the reply text, "" when none is queued.
    std::string reply(const std::string &frame) { return serve(frame).reply(); }
    int dealOnly(const std::string &frame, QString *info = nullptr);
    int fetch(FRAME_PRO *record) { return api_.getSendFrame(record); }
    bool queued();

    void setWord(int address, unsigned value);
    unsigned word(int address) const;

    std::vector<unsigned char> lb;
    std::vector<unsigned char> lw;
    QMutex mutex;
    std::vector<Notification> notifications;

private:
    static int record(int first, int second, QString area, int address);
    static FakeHost *current_;
    const DriverApi &api_;
};

inline Notification lbChange(int address) { return {0, -1, QString::fromLatin1("LB"), address, true, 0, 0}; }
inline Notification lwChange(int address) { return {0, -1, QString::fromLatin1("LW"), address, true, 0, 0}; }

#endif  // MAS_TESTS_FAKE_HOST_H
