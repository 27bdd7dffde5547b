// The entry points of the driver's objects linked into the test, in the
// table a loaded library's are resolved into.
#include "support/driver_api.h"

namespace {

DriverApi linkedApi()
{
    DriverApi api = {};
#define MAS_LINK_SERVED(field, type, function) api.field = function;
    MAS_SERVED_ENTRY_POINTS(MAS_LINK_SERVED)
#undef MAS_LINK_SERVED
    int index = 0;
#define MAS_LINK_UNSERVED(function, result)                                                        \
    api.unserved[index++] = UnservedEntryPoint{#function, function, result};
    MAS_UNSERVED_ENTRY_POINTS(MAS_LINK_UNSERVED)
#undef MAS_LINK_UNSERVED
    return api;
}

}  // namespace

const DriverApi &driverApi()
{
    static const DriverApi api = linkedApi();
    return api;
}
