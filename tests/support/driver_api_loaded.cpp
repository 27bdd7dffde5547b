// Resolves the entry points from the built library with dlopen and dlsym,
// as a host does. MAS_LIBRARY_PATH names the library file.
#include "support/driver_api.h"

#include "common/driver_api.h"

#include <gtest/gtest.h>

namespace {

DriverApi loadedApi()
{
    DriverApi api;
    std::string error;
    loadDriverLibrary(MAS_LIBRARY_PATH, api, error);
    if (!error.empty())
        ADD_FAILURE() << error;
    return api;
}

}  // namespace

const DriverApi &driverApi()
{
    static const DriverApi api = loadedApi();
    return api;
}
