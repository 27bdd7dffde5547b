// The driver's entry points as a program that loads the built library
// reaches them, and the one loading of it: dlopen, then every entry point
// with dlsym, as a panel runtime does. The host program, the tests and the
// benchmarks all load the library through this.
#ifndef MAS_COMMON_DRIVER_API_H
#define MAS_COMMON_DRIVER_API_H

#include <modbus_ascii_slave/intf.h>

#include <string>
#include <vector>

typedef int (*IntfUnservedFn)(...);

// Every entry point, once: the loader resolves these names with dlsym, and
// the tests linked with the driver's objects take the same functions'
// addresses. SERVED(field, type, function) for an entry point the driver
// serves; UNSERVED(function, result) for one it exports but does not serve,
// with what it returns.
#define MAS_SERVED_ENTRY_POINTS(SERVED)                                                            \
    SERVED(initProperty, IntfInitPropertyFn, intf_initProperty)                                    \
    SERVED(setAddrValueChangeCallBack, IntfSetAddrValueChangeCallBackFn,                           \
           intf_setAddrValueChangeCallBack)                                                        \
    SERVED(dealRcvFrame, IntfDealRcvFrameFn, intf_dealRcvFrame)                                    \
    SERVED(getSendFrame, IntfGetSendFrameFn, intf_getSendFrame)                                    \
    SERVED(getProtocolType, IntfGetProtocolTypeFn, intf_getProtocolType)                           \
    SERVED(getDriverParameter, IntfTextFn, intf_getDriverParameter)                                \
    SERVED(getDriverPropertyPage, IntfTextFn, intf_getDriverPropertyPage)                          \
    SERVED(setDriverPropertyPage, IntfTextFn, intf_SetDriverPropertyPage)
#define MAS_UNSERVED_ENTRY_POINTS(UNSERVED)                                                        \
    UNSERVED(intf_getData, 0)                                                                      \
    UNSERVED(intf_setData, 0)                                                                      \
    UNSERVED(intf_addConditionRead, 0)                                                             \
    UNSERVED(intf_addrMerge, 0)                                                                    \
    UNSERVED(intf_checkAddrValidity, 3)                                                            \
    UNSERVED(intf_checkAddr, 3)                                                                    \
    UNSERVED(intf_getRegListByType, 0)                                                             \
    UNSERVED(intf_getRegDiscription, 0)                                                            \
    UNSERVED(intf_multiCopy, 0)                                                                    \
    UNSERVED(intf_setRcpAddress, 0)

// An entry point the driver exports but does not serve, and what it returns.
struct UnservedEntryPoint {
    const char *name;
    IntfUnservedFn function;
    int expectedResult;
};

#define MAS_COUNT_ENTRY_POINT(function, result) +1
constexpr int UNSERVED_ENTRY_POINTS = 0 MAS_UNSERVED_ENTRY_POINTS(MAS_COUNT_ENTRY_POINT);
#undef MAS_COUNT_ENTRY_POINT

struct DriverApi {
#define MAS_ENTRY_POINT_FIELD(field, type, function) type field;
    MAS_SERVED_ENTRY_POINTS(MAS_ENTRY_POINT_FIELD)
#undef MAS_ENTRY_POINT_FIELD
    UnservedEntryPoint unserved[UNSERVED_ENTRY_POINTS];
};

// Opens path (RTLD_NOW | RTLD_LOCAL) and resolves every entry point into
// *api; one the library lacks is left null and its name added to *missing.
// Returns the handle, or nullptr with the loader's reason in *reason when
// the file cannot be loaded (then *api is all null and *missing untouched).
void *openDriverLibrary(const std::string &path, DriverApi *api, std::vector<std::string> *missing,
                        std::string *reason);

// openDriverLibrary with every failure, to load or to find an entry point,
// described in `error`, one line each; `error` stays empty when all went
// well. Returns the handle, or nullptr when the file cannot be loaded.
void *loadDriverLibrary(const std::string &path, DriverApi &api, std::string &error);

#endif  // MAS_COMMON_DRIVER_API_H
