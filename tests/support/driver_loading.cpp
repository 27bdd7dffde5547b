/*
 * Opens a library and fills a table with its symbols, looked up by name. A failed open ends the
 * work with an empty table, while a missing symbol leaves a null pointer and the search goes on,
 * so one run reports each missing name.
 */
#include "support/driver_loading.h"

#include <dlfcn.h>

namespace {

// Fn cannot be deduced, so callers name it; the cast is unchecked and must match the symbol's real
// signature. Two missing names give two lines joined by one newline, with none at the end.
template <typename Fn>
Fn resolve(void *handle, const std::string &path, const char *name, std::string &error)
{
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr)
        error += (error.empty() ? "" : "\n") + path + " lacks " + name;
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

void *loadDriverLibrary(const std::string &path, DriverApi &api, std::string &error)
{
    error.clear();
    api = DriverApi{};
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once and kept, because dlerror clears its message when called and may return null.
        const char *reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "?");
        return nullptr;
    }
    // Braced initialisers run left to right, so error lines follow the table's order.
    api = {
        resolve<IntfInitPropertyFn>(handle, path, "intf_initProperty", error),
        resolve<IntfSetAddrValueChangeCallBackFn>(handle, path, "intf_setAddrValueChangeCallBack",
                                                  error),
        resolve<IntfDealRcvFrameFn>(handle, path, "intf_dealRcvFrame", error),
        resolve<IntfGetSendFrameFn>(handle, path, "intf_getSendFrame", error),
        resolve<IntfGetProtocolTypeFn>(handle, path, "intf_getProtocolType", error),
        resolve<IntfTextFn>(handle, path, "intf_getDriverParameter", error),
        resolve<IntfTextFn>(handle, path, "intf_getDriverPropertyPage", error),
        resolve<IntfTextFn>(handle, path, "intf_SetDriverPropertyPage", error),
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
        entry.function = resolve<IntfUnservedFn>(handle, path, entry.name, error);
    // The handle is returned even if symbols are missing, so the caller must check the error too
    // and owns the dlclose.
    return handle;
}
