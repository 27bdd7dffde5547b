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

// An entry point the driver exports but does not serve, and what it returns.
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
