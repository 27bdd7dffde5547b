#include "support/driver_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

template <typename Fn>
Fn resolve(void *handle, const std::string &path, const char *name)
{
    void *symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (symbol == nullptr)
        ADD_FAILURE() << path << " lacks " << name;
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

DriverApi resolveDriverApi(void *handle, const std::string &path)
{
    DriverApi api = {
        resolve<IntfInitPropertyFn>(handle, path, "intf_initProperty"),
        resolve<IntfSetAddrValueChangeCallBackFn>(handle, path, "intf_setAddrValueChangeCallBack"),
        resolve<IntfDealRcvFrameFn>(handle, path, "intf_dealRcvFrame"),
        resolve<IntfGetSendFrameFn>(handle, path, "intf_getSendFrame"),
        resolve<IntfGetProtocolTypeFn>(handle, path, "intf_getProtocolType"),
        resolve<IntfTextFn>(handle, path, "intf_getDriverParameter"),
        resolve<IntfTextFn>(handle, path, "intf_getDriverPropertyPage"),
        resolve<IntfTextFn>(handle, path, "intf_SetDriverPropertyPage"),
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
        entry.function = resolve<IntfUnservedFn>(handle, path, entry.name);
    return api;
}

FreshDriver::FreshDriver()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
        + "/fresh_driver_XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a file for a copy of " << MAS_LIBRARY_PATH;
        return;
    }
    close(fd);
    path_ = name;
    std::ifstream in(MAS_LIBRARY_PATH, std::ios::binary);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!in || !out) {
        ADD_FAILURE() << "cannot copy " << MAS_LIBRARY_PATH << " to " << path_;
        return;
    }
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *error = dlerror();
        ADD_FAILURE() << "cannot load " << path_ << ": " << (error ? error : "?");
        return;
    }
    api_ = resolveDriverApi(handle_, path_);
}

FreshDriver::~FreshDriver()
{
    if (handle_ != nullptr)
        dlclose(handle_);
    if (!path_.empty())
        unlink(path_.c_str());
}
