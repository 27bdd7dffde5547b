// The interface between a panel runtime (the host) and the Modbus ASCII slave
// driver: the frame record both sides copy, the value-change function the host
// registers, and the entry points the host resolves after loading
// libmodbus_ascii_slave.so.1. How to write such a host (the order of calls,
// the locking contract, the texts and result codes) is in docs/integrating.md,
// with a worked example in examples/minimal_host/.
//
// The host and the driver must be built against one and the same Qt Core:
// QString, QByteArray and QMutex objects cross these entry points.
#ifndef MODBUS_ASCII_SLAVE_INTF_H
#define MODBUS_ASCII_SLAVE_INTF_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

QT_BEGIN_NAMESPACE
class QMutex;
QT_END_NAMESPACE

#if defined(MODBUS_ASCII_SLAVE_BUILDING)
#define MODBUS_ASCII_SLAVE_API __attribute__((visibility("default")))
#else
#define MODBUS_ASCII_SLAVE_API
#endif

// The sizes of the host's areas. Every request reaches at most address 60,000
// (a single write; every run of addresses ends at 59,999), so LB holds 60,001
// bytes, one per bit address, and LW 120,002 bytes, two per word address.
constexpr int INTF_MAX_ADDRESS = 60000;
constexpr int INTF_LB_SIZE = INTF_MAX_ADDRESS + 1;
constexpr int INTF_LW_SIZE = 2 * (INTF_MAX_ADDRESS + 1);

// One frame as the host transmits it: the first frameLen bytes of frameData.
// The layout is fixed and shared with the host; on a 32-bit target the record
// is 2088 bytes. A new record is all zero bytes except frameText, the empty
// text. Copying a record copies both 1024-byte buffers whole.
struct FRAME_PRO {
    FRAME_PRO() = default;
    FRAME_PRO(const FRAME_PRO &) = default;
    // Member by member, both buffers whole. Not the implicit assignment:
    // compilers may turn its array copies into loops over single characters,
    // which costs many times the rest of serving a request.
    FRAME_PRO &operator=(const FRAME_PRO &other)
    {
        if (this != &other) {
            std::memcpy(frameData, other.frameData, sizeof frameData);
            frameLen = other.frameLen;
            frameInt1 = other.frameInt1;
            frameInt2 = other.frameInt2;
            frameInt3 = other.frameInt3;
            frameInt4 = other.frameInt4;
            frameInt5 = other.frameInt5;
            frameInt6 = other.frameInt6;
            frameText = other.frameText;
            frameInt7 = other.frameInt7;
            frameInt8 = other.frameInt8;
            std::memcpy(frameExtra, other.frameExtra, sizeof frameExtra);
        }
        return *this;
    }

    char frameData[1024] = {};
    int32_t frameLen = 0;
    int32_t frameInt1 = 0;
    int32_t frameInt2 = 0;
    int32_t frameInt3 = 0;
    int32_t frameInt4 = 0;
    int32_t frameInt5 = 0;
    int32_t frameInt6 = 0;
    QString frameText;
    int32_t frameInt7 = 0;
    int32_t frameInt8 = 0;
    char frameExtra[1024] = {};
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(QString) == 4, "QString must be one pointer wide");
static_assert(sizeof(FRAME_PRO) == 2088, "FRAME_PRO must be 2088 bytes");
static_assert(offsetof(FRAME_PRO, frameData) == 0, "frameData offset");
static_assert(offsetof(FRAME_PRO, frameLen) == 1024, "frameLen offset");
static_assert(offsetof(FRAME_PRO, frameInt1) == 1028, "frameInt1 offset");
static_assert(offsetof(FRAME_PRO, frameInt2) == 1032, "frameInt2 offset");
static_assert(offsetof(FRAME_PRO, frameInt3) == 1036, "frameInt3 offset");
static_assert(offsetof(FRAME_PRO, frameInt4) == 1040, "frameInt4 offset");
static_assert(offsetof(FRAME_PRO, frameInt5) == 1044, "frameInt5 offset");
static_assert(offsetof(FRAME_PRO, frameInt6) == 1048, "frameInt6 offset");
static_assert(offsetof(FRAME_PRO, frameText) == 1052, "frameText offset");
static_assert(offsetof(FRAME_PRO, frameInt7) == 1056, "frameInt7 offset");
static_assert(offsetof(FRAME_PRO, frameInt8) == 1060, "frameInt8 offset");
static_assert(offsetof(FRAME_PRO, frameExtra) == 1064, "frameExtra offset");
#endif

// The host's value-change function. The driver calls it once per changed LB
// bit or LW word with 0, -1, the area name ("LB" or "LW") and the address,
// while it holds the host's mutex: a host whose mutex is not recursive must
// not lock it again in here. The result is ignored.
typedef int (*AddrValueChangeCallBack)(int, int, QString, int);

// Result codes of intf_dealRcvFrame.
enum {
    INTF_FRAME_MALFORMED = 3,  // not a frame; the reply queue is as it was
    INTF_REPLY_QUEUED = 6,     // exactly one reply waits for intf_getSendFrame
    INTF_NO_REPLY = 7          // for another station, or a broadcast
};

extern "C" {

// Configures the driver: the LB area (one byte per bit address, addresses 0 to
// 60,000: INTF_LB_SIZE bytes), the LW area (two bytes per word address, low
// byte first, addresses 0 to 60,000: INTF_LW_SIZE bytes), an opaque host
// value, an int set to 1, the "#"-separated property text whose third value
// is the station number (when it has at least five values), and the QMutex
// that guards both areas. Discards a queued reply. Returns 1.
MODBUS_ASCII_SLAVE_API int intf_initProperty(unsigned char *lbMemory, unsigned char *lwMemory,
                                             void *hostValue, int *out, const char *property,
                                             QMutex *memoryMutex);
MODBUS_ASCII_SLAVE_API void intf_setAddrValueChangeCallBack(AddrValueChangeCallBack callBack);

// Processes one received frame, from ":" to CR LF. Returns 3, 6 or 7 (above)
// and fills info with a report on the reply that an earlier frame left queued.
MODBUS_ASCII_SLAVE_API int intf_dealRcvFrame(const QByteArray *frame, QString *info);

// Copies the queued reply into frame and returns 1; returns 0 when none is
// queued. The reply stays queued until the next accepted frame.
MODBUS_ASCII_SLAVE_API int intf_getSendFrame(FRAME_PRO *frame);

MODBUS_ASCII_SLAVE_API void intf_getProtocolType(int *type);
MODBUS_ASCII_SLAVE_API void intf_getDriverParameter(QString *parameter);
MODBUS_ASCII_SLAVE_API void intf_getDriverPropertyPage(QString *page);
MODBUS_ASCII_SLAVE_API void intf_SetDriverPropertyPage(QString *page);

// Entry points of the host's driver interface that this driver does not
// serve: they ignore their arguments and return a fixed value.
MODBUS_ASCII_SLAVE_API int intf_getData(...);
MODBUS_ASCII_SLAVE_API int intf_setData(...);
MODBUS_ASCII_SLAVE_API int intf_addConditionRead(...);
MODBUS_ASCII_SLAVE_API int intf_addrMerge(...);
MODBUS_ASCII_SLAVE_API int intf_checkAddrValidity(...);
MODBUS_ASCII_SLAVE_API int intf_checkAddr(...);
MODBUS_ASCII_SLAVE_API int intf_getRegListByType(...);
MODBUS_ASCII_SLAVE_API int intf_getRegDiscription(...);
MODBUS_ASCII_SLAVE_API int intf_multiCopy(...);
MODBUS_ASCII_SLAVE_API int intf_setRcpAddress(...);

}  // extern "C"

// Function types for a host that resolves the entry points with dlsym.
typedef int (*IntfInitPropertyFn)(unsigned char *, unsigned char *, void *, int *, const char *,
                                  QMutex *);
typedef void (*IntfSetAddrValueChangeCallBackFn)(AddrValueChangeCallBack);
typedef int (*IntfDealRcvFrameFn)(const QByteArray *, QString *);
typedef int (*IntfGetSendFrameFn)(FRAME_PRO *);
typedef void (*IntfGetProtocolTypeFn)(int *);
typedef void (*IntfTextFn)(QString *);

#endif  // MODBUS_ASCII_SLAVE_INTF_H
