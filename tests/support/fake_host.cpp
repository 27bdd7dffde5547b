#include "support/fake_host.h"

#include <ostream>

FakeHost *FakeHost::current_ = nullptr;

void PrintTo(const Notification &n, std::ostream *os)
{
    *os << "(" << n.first << ", " << n.second << ", " << n.area.toStdString() << ", " << n.address
        << (n.mutexHeld ? ", mutex held)" : ", mutex FREE)");
}

FakeHost::FakeHost() : lb(LB_SIZE, 0), lw(LW_SIZE, 0), api_(driverApi())
{
    current_ = this;
}

FakeHost::~FakeHost()
{
    // Leave no pointer to this host's areas behind in the global driver.
    int out = 0;
    api_.initProperty(nullptr, nullptr, nullptr, &out, STATION_1, nullptr);
    api_.setAddrValueChangeCallBack(nullptr);
    current_ = nullptr;
}

void FakeHost::configure(const char *property)
{
    int out = 0;
    api_.setAddrValueChangeCallBack(&FakeHost::record);
    ASSERT_EQ(api_.initProperty(lb.data(), lw.data(), nullptr, &out, property, &mutex), 1);
    ASSERT_EQ(out, 1);
}

int FakeHost::record(int first, int second, QString area, int address)
{
    FakeHost *host = current_;
    // A non-recursive QMutex held by this very thread cannot be taken again.
    const bool held = !host->mutex.tryLock();
    if (!held)
        host->mutex.unlock();
    unsigned stored = 0;
    unsigned nextStored = 0;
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

int FakeHost::dealOnly(const std::string &frame, QString *info)
{
    const QByteArray bytes(frame.data(), static_cast<int>(frame.size()));
    QString scratch;
    return api_.dealRcvFrame(&bytes, info != nullptr ? info : &scratch);
}

Served FakeHost::serve(const std::string &frame)
{
    Served served;
    served.result = dealOnly(frame, &served.info);
    served.fetched = api_.getSendFrame(&served.record);
    // The mutex is free after every request.
    EXPECT_TRUE(mutex.tryLock()) << "memoryMutex left locked by " << frame;
    mutex.unlock();
    return served;
}

bool FakeHost::queued()
{
    FRAME_PRO scratch;
    return api_.getSendFrame(&scratch) == 1;
}

void FakeHost::setWord(int address, unsigned value)
{
    lw[2 * static_cast<size_t>(address)] = static_cast<unsigned char>(value & 0xFF);
    lw[2 * static_cast<size_t>(address) + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

unsigned FakeHost::word(int address) const
{
    return lw[2 * static_cast<size_t>(address)]
        + 256u * lw[2 * static_cast<size_t>(address) + 1];
}
