// The driver's entry points as a test reaches them: either linked in from
// the driver's own objects, or resolved with dlsym from the built shared
// library, the way a host does. The same test sources are built both ways.
#ifndef MAS_TESTS_DRIVER_API_H
#define MAS_TESTS_DRIVER_API_H

#include "common/driver_api.h"

// Loads the library on first use; a failure to load or resolve fails the
// test that asked, with the reason.
const DriverApi &driverApi();

#endif  // MAS_TESTS_DRIVER_API_H
