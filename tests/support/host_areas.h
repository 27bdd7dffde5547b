// The host's side of the driver's contract, as the tests and the fuzz target
// play it: LB and LW of the sizes the handlers reach, a real QMutex guarding
// them, and a value-change function that records every call and whether the
// mutex was held at the time. Free of GoogleTest, so that the fuzz target
// shares it; FakeHost (fake_host.h) adds the tests' conveniences.
#ifndef MAS_TESTS_HOST_AREAS_H
#define MAS_TESTS_HOST_AREAS_H

#include <modbus_ascii_slave/intf.h>

#include <QMutex>
#include <QString>

#include <cstddef>
#include <iosfwd>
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

class HostAreas {
public:
    static constexpr size_t LB_SIZE = INTF_LB_SIZE;
    static constexpr size_t LW_SIZE = INTF_LW_SIZE;

    // The newest host is the one whose recorder records.
    HostAreas();
    ~HostAreas();
    HostAreas(const HostAreas &) = delete;
    HostAreas &operator=(const HostAreas &) = delete;

    // The value-change function: records the call into the newest host.
    static int record(int first, int second, QString area, int address);

    void setWord(int address, unsigned value);
    unsigned word(int address) const;

    std::vector<unsigned char> lb;
    std::vector<unsigned char> lw;
    QMutex mutex;
    std::vector<Notification> notifications;

private:
    static HostAreas *current_;
};

#endif  // MAS_TESTS_HOST_AREAS_H
