// The driver's entry points as a test reaches them: either linked in from
// the driver's own objects, or resolved with dlsym from the built shared
// library, the way a host does. The same test sources are built both ways.
#ifndef MAS_TESTS_DRIVER_API_H
#define MAS_TESTS_DRIVER_API_H

#include <modbus_ascii_slave/intf.h>

typedef int (*IntfUnservedFn)(...);

struct UnservedEntryPoint {
    const char *name;
    IntfUnservedFn function;
    int expectedResult;
};

constexpr int UNSERVED_ENTRY_POINTS = 10;

struct DriverApi {
    IntfInitPropertyFn initProperty;
    IntfSetAddrValueChangeCallBackFn setAddrValueChangeCallBack;
    IntfDealRcvFrameFn dealRcvFrame;
    IntfGetSendFrameFn getSendFrame;
    IntfGetProtocolTypeFn getProtocolType;
    IntfTextFn getDriverParameter;
    IntfTextFn getDriverPropertyPage;
    IntfTextFn setDriverPropertyPage;
    UnservedEntryPoint unserved[UNSERVED_ENTRY_POINTS];
};

// Loads the library on first use; a failure to load or resolve fails the
// test that asked, with the reason.
const DriverApi &driverApi();

#endif  // MAS_TESTS_DRIVER_API_H
