/*
 * Gives the driver plain memory to serve and logs its change calls. The callback is static, so
 * record() finds its object through current_, which the constructor sets. It then probes the
 * mutex, copies the values concerned and appends a Notification.
 */
#include "support/host_areas.h"

#include <ostream>

HostAreas *HostAreas::current_ = nullptr;

void PrintTo(const Notification &n, std::ostream *os)
{
    *os << "(" << n.first << ", " << n.second << ", " << n.area.toStdString() << ", " << n.address
        << (n.mutexHeld ? ", mutex held)" : ", mutex FREE)");
}

HostAreas::HostAreas() : lb(LB_SIZE, 0), lw(LW_SIZE, 0) { current_ = this; }

HostAreas::~HostAreas()
{
    // A newer host may have taken over the pointer and must keep recording.
    if (current_ == this)
        current_ = nullptr;
}

int HostAreas::record(int first, int second, QString area, int address)
{
    HostAreas *host = current_;
    // A non-recursive QMutex held by this very thread cannot be taken again.
    const bool held = !host->mutex.tryLock();
    if (!held)
        host->mutex.unlock();
    unsigned stored = 0;
    unsigned nextStored = 0;
    // Address + 1 is read too, so an area's last address is logged with zeros. For LW that takes
    // bytes 2a to 2a + 3.
    if (area == QLatin1String("LB") && address >= 0 && static_cast<size_t>(address) + 1 < LB_SIZE) {
        stored = host->lb[static_cast<size_t>(address)];
        nextStored = host->lb[static_cast<size_t>(address) + 1];
    } else if (area == QLatin1String("LW") && address >= 0
               && 2 * static_cast<size_t>(address) + 3 < LW_SIZE) {
        stored = host->word(address);
        nextStored = host->word(address + 1);
    }
    host->notifications.push_back({first, second, area, address, held, stored, nextStored});
    return 0;
}

void HostAreas::setWord(int address, unsigned value)
{
    // Low byte first: 0x1234 is stored as 34, 12.
    lw[2 * static_cast<size_t>(address)] = static_cast<unsigned char>(value & 0xFF);
    lw[2 * static_cast<size_t>(address) + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

unsigned HostAreas::word(int address) const
{
    return lw[2 * static_cast<size_t>(address)] + 256u * lw[2 * static_cast<size_t>(address) + 1];
}
