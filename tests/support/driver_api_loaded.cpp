// Resolves the entry points from the built library with dlopen and dlsym,
// as a host does. MAS_LIBRARY_PATH names the library file.
#include "support/driver_api.h"

#include "support/driver_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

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

}  // namespace

const DriverApi &driverApi()
{
    static const DriverApi api = resolveDriverApi(libraryHandle(), MAS_LIBRARY_PATH);
    return api;
}
