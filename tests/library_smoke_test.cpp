// Loads the built shared library with dlopen, resolves the entry points by
// name and serves one read of two words, as a panel host does.
#include "modbus_ascii_slave/intf.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace {

TEST(LibrarySmoke, ServesAReadThroughTheLoadedLibrary)
{
    void *library = dlopen(MAS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    auto initProperty = reinterpret_cast<IntfInitPropertyFn>(dlsym(library, "intf_initProperty"));
    auto dealRcvFrame = reinterpret_cast<IntfDealRcvFrameFn>(dlsym(library, "intf_dealRcvFrame"));
    auto getSendFrame = reinterpret_cast<IntfGetSendFrameFn>(dlsym(library, "intf_getSendFrame"));
    ASSERT_NE(initProperty, nullptr);
    ASSERT_NE(dealRcvFrame, nullptr);
    ASSERT_NE(getSendFrame, nullptr);

    std::vector<unsigned char> lb(60001, 0);
    std::vector<unsigned char> lw(120002, 0);
    lw[0] = 0x34;  // word 0 = 0x1234, low byte first
    lw[1] = 0x12;
    lw[2] = 0xCD;  // word 1 = 0xABCD
    lw[3] = 0xAB;
    QMutex mutex;
    int out = 0;
    initProperty(lb.data(), lw.data(), nullptr, &out, "0#0#1#0#0", &mutex);

    const QByteArray request(":010300000002FA\r\n");
    QString info;
    EXPECT_EQ(dealRcvFrame(&request, &info), INTF_REPLY_QUEUED);

    FRAME_PRO reply;
    ASSERT_EQ(getSendFrame(&reply), 1);
    const char expected[] = ":0103041234ABCD3A\r\n";
    ASSERT_EQ(reply.frameLen, static_cast<int32_t>(sizeof expected - 1));
    EXPECT_EQ(std::memcmp(reply.frameData, expected, sizeof expected - 1), 0)
        << std::string(reply.frameData, static_cast<size_t>(reply.frameLen));

    EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
