/*
 * Plays the host in a test: configure() hands the driver the areas and mutex that later requests
 * work on, and serve() sends a frame, then fetches the reply it left.
 */
#include "support/fake_host.h"

FakeHost::FakeHost() : api_(driverApi()) {}

FakeHost::~FakeHost()
{
    // Leave no pointer to this host's areas behind in the global driver.
    int out = 0;
    api_.initProperty(nullptr, nullptr, nullptr, &out, STATION_1, nullptr);
    api_.setAddrValueChangeCallBack(nullptr);
}

void FakeHost::configure(const char *property)
{
    int out = 0;
    api_.setAddrValueChangeCallBack(&HostAreas::record);
    // ASSERT_EQ leaves only this function, so the calling test carries on even when the driver did
    // not accept the areas.
    ASSERT_EQ(api_.initProperty(lb.data(), lw.data(), nullptr, &out, property, &mutex), 1);
    ASSERT_EQ(out, 1);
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
    // Asking means fetching: a reply found here goes into the scratch record.
    return api_.getSendFrame(&scratch) == 1;
}
