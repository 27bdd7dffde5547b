// The smallest panel host of the Modbus ASCII slave driver: it loads the
// library, configures it as station 1 over LB and LW areas of its own, hands
// it each frame given on the command line and prints what the driver did.
//
//   minimal_host LIBRARY FRAME...
//
// Each FRAME is written without its CR LF, which the host adds, as a serial
// host hands over a frame it has cut at LF. The program prints every value
// change, the result code and info text of every frame, and every reply.
#include <modbus_ascii_slave/intf.h>

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The host owns both areas and the mutex that guards them.
std::vector<unsigned char> lb(INTF_LB_SIZE);  // bit address n is lb[n]
std::vector<unsigned char> lw(INTF_LW_SIZE);  // word n is lw[2n] (low), lw[2n+1] (high)
QMutex memoryMutex;

// Called once per changed bit or word, on the thread that called
// intf_dealRcvFrame, while the driver holds memoryMutex: read the area
// directly, never lock the (non-recursive) mutex in here.
int valueChanged(int, int, QString area, int address)
{
    if (area == QLatin1String("LB")) {
        std::printf("  value change: LB %d = %d\n", address, lb[address]);
    } else {
        const int value = lw[2 * address] | (lw[2 * address + 1] << 8);
        std::printf("  value change: LW %d = %d\n", address, value);
    }
    return 0;
}

// A frame as a quoted text, CR and LF written as \r and \n.
std::string quoted(const char *data, int length)
{
    std::string text = "\"";
    for (int i = 0; i < length; ++i) {
        if (data[i] == '\r')
            text += "\\r";
        else if (data[i] == '\n')
            text += "\\n";
        else
            text += data[i];
    }
    return text + "\"";
}

template <typename Fn>
bool resolve(void *library, const char *name, Fn *entry)
{
    *entry = reinterpret_cast<Fn>(dlsym(library, name));
    if (*entry == nullptr)
        std::fprintf(stderr, "minimal_host: the library lacks %s\n", name);
    return *entry != nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: minimal_host LIBRARY FRAME...\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "minimal_host: %s\n", dlerror());
        return 1;
    }
    IntfSetAddrValueChangeCallBackFn setCallBack;
    IntfInitPropertyFn initProperty;
    IntfDealRcvFrameFn dealRcvFrame;
    IntfGetSendFrameFn getSendFrame;
    if (!resolve(library, "intf_setAddrValueChangeCallBack", &setCallBack)
        || !resolve(library, "intf_initProperty", &initProperty)
        || !resolve(library, "intf_dealRcvFrame", &dealRcvFrame)
        || !resolve(library, "intf_getSendFrame", &getSendFrame)) {
        dlclose(library);
        return 1;
    }

    // Before the first frame: the value-change function, then the areas, the
    // mutex and the property text, whose third value is the station.
    setCallBack(valueChanged);
    int configured = 0;
    initProperty(lb.data(), lw.data(), nullptr, &configured, "0#0#1#0#0", &memoryMutex);

    QString info;  // the driver assigns to both: they must be constructed
    FRAME_PRO reply;
    for (int i = 2; i < argc; ++i) {
        const QByteArray frame = QByteArray(argv[i]) + "\r\n";
        std::printf("rx %s\n", quoted(frame.constData(), frame.size()).c_str());
        const int result = dealRcvFrame(&frame, &info);
        std::printf("  result %d, info \"%s\"\n", result, info.toLatin1().constData());
        // Only result 6 leaves a reply to this frame; transmit its first
        // frameLen bytes.
        if (result == INTF_REPLY_QUEUED && getSendFrame(&reply) == 1)
            std::printf("  tx %s\n", quoted(reply.frameData, reply.frameLen).c_str());
    }
    dlclose(library);
    return 0;
}
