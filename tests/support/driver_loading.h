// Loading a built driver library as a host does: dlopen, then every entry
// point with dlsym. Free of GoogleTest, so that the benchmarks load the
// library the same way the tests do; driver_library.h and
// driver_api_loaded.cpp report a failure as a test failure.
#ifndef MAS_TESTS_DRIVER_LOADING_H
#define MAS_TESTS_DRIVER_LOADING_H

#include "support/driver_api.h"

#include <string>

// Opens `path` (RTLD_NOW | RTLD_LOCAL) and resolves every entry point into
// `api`. Returns the handle, or nullptr when the file cannot be loaded. Any
// failure, to load or to find an entry point, is described in `error`, one
// line each; `error` stays empty when all went well.
void *loadDriverLibrary(const std::string &path, DriverApi &api, std::string &error);

#endif  // MAS_TESTS_DRIVER_LOADING_H
