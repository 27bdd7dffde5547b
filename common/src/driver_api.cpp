/*
 * Loads the driver library and looks up its entry points by name. openDriverLibrary fills the
 * table and collects the names it could not find; loadDriverLibrary wraps it and turns both kinds
 * of failure into text. A missing entry point does not fail the load: the handle still comes back,
 * so callers must check the error text or the pointer before calling.
 */
#include "common/driver_api.h"

#include <dlfcn.h>

namespace {

template <typename Fn>
Fn resolve(void *handle, const char *name, std::vector<std::string> *missing)
{
    // The initialisers below run left to right, so missing names are listed in DriverApi's member
    // order.
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr)
        missing->push_back(name);
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

void *openDriverLibrary(const std::string &path, DriverApi *api, std::vector<std::string> *missing,
                        std::string *reason)
{
    *api = DriverApi{};
    // Discards an earlier loader error, so that the text read after a failure belongs to this
    // dlopen.
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which a std::string must not be assigned from.
        const char *text = dlerror();
        *reason = text != nullptr ? text : "unknown error";
        return nullptr;
    }
    *api = {
        resolve<IntfInitPropertyFn>(handle, "intf_initProperty", missing),
        resolve<IntfSetAddrValueChangeCallBackFn>(handle, "intf_setAddrValueChangeCallBack",
                                                  missing),
        resolve<IntfDealRcvFrameFn>(handle, "intf_dealRcvFrame", missing),
        resolve<IntfGetSendFrameFn>(handle, "intf_getSendFrame", missing),
        resolve<IntfGetProtocolTypeFn>(handle, "intf_getProtocolType", missing),
        resolve<IntfTextFn>(handle, "intf_getDriverParameter", missing),
        resolve<IntfTextFn>(handle, "intf_getDriverPropertyPage", missing),
        resolve<IntfTextFn>(handle, "intf_SetDriverPropertyPage", missing),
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
    // The names stand once, in the list above; their pointers stay null until this loop.
    for (UnservedEntryPoint &entry : api->unserved)
        entry.function = resolve<IntfUnservedFn>(handle, entry.name, missing);
    return handle;
}

void *loadDriverLibrary(const std::string &path, DriverApi &api, std::string &error)
{
    error.clear();
    std::vector<std::string> missing;
    std::string reason;
    void *handle = openDriverLibrary(path, &api, &missing, &reason);
    if (handle == nullptr)
        error = "cannot load " + path + ": " + reason;
    // Empty after a failed load, so the two kinds of message never mix.
    for (const std::string &name : missing)
        error += (error.empty() ? "" : "\n") + path + " lacks " + name;
    return handle;
}
