// Resolves the entry points from the built library with dlopen and dlsym,
// as a host does. MAS_LIBRARY_PATH names the library file.
#include "support/driver_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

void *libraryHandle()
{
    static void *handle = dlopen(MAS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *error = dlerror();
        ADD_FAILURE() << "cannot load " << MAS_LIBRARY_PATH << ": " << (error ? error : "?");
    }
    return handle;
}

template <typename Fn>
Fn resolve(const char *name)
{
    void *handle = libraryHandle();
    void *symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (symbol == nullptr)
        ADD_FAILURE() << MAS_LIBRARY_PATH << " lacks " << name;
    return reinterpret_cast<Fn>(symbol);
}

DriverApi load()
{
    DriverApi api = {
        resolve<IntfInitPropertyFn>("intf_initProperty"),
        resolve<IntfSetAddrValueChangeCallBackFn>("intf_setAddrValueChangeCallBack"),
        resolve<IntfDealRcvFrameFn>("intf_dealRcvFrame"),
        resolve<IntfGetSendFrameFn>("intf_getSendFrame"),
        resolve<IntfGetProtocolTypeFn>("intf_getProtocolType"),
        resolve<IntfTextFn>("intf_getDriverParameter"),
        resolve<IntfTextFn>("intf_getDriverPropertyPage"),
        resolve<IntfTextFn>("intf_SetDriverPropertyPage"),
        {
            {"intf_getData", nullptr, 0},
            {"intf_setData", nullptr, 0},
            {"intf_addConditionRead", nullptr, 0},
            {"intf_addrMerge", nullptr, 0},
            {"intf_checkAddrValidity", nullptr, 3},
            {"intf_checkAddr", nullptr, 3},
            {"intf_getRegListByType", nullptr, 0},
            {"intf_getRegDiscription", nullptr, 0},
            {"intf_multiCopy", nullptr, 0},
            {"intf_setRcpAddress", nullptr, 0},
        },
    };
    for (UnservedEntryPoint &entry : api.unserved)
        entry.function = resolve<IntfUnservedFn>(entry.name);
    return api;
}

}  // namespace

const DriverApi &driverApi()
{
    static const DriverApi api = load();
    return api;
}
