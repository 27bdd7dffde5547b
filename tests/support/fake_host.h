// A host as the tests play it: the areas, mutex and recording value-change
// function of HostAreas, reaching the driver through the entry points of the
// linked objects or of the loaded library (driver_api.h), with the checks
// every request gets.
#ifndef MAS_TESTS_FAKE_HOST_H
#define MAS_TESTS_FAKE_HOST_H

#include "support/driver_api.h"
#include "support/host_areas.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

class FakeHost : public HostAreas {
public:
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

private:
    const DriverApi &api_;
};

inline Notification lbChange(int address)
{
    return {0, -1, QString::fromLatin1("LB"), address, true, 0, 0};
}
inline Notification lwChange(int address)
{
    return {0, -1, QString::fromLatin1("LW"), address, true, 0, 0};
}

#endif  // MAS_TESTS_FAKE_HOST_H
