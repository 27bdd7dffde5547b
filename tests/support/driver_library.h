// The driver's entry points resolved from a loaded copy of the built shared
// library, as a host resolves them.
#ifndef MAS_TESTS_DRIVER_LIBRARY_H
#define MAS_TESTS_DRIVER_LIBRARY_H

#include "support/driver_api.h"

#include <string>

// Resolves every entry point from a dlopen handle; a symbol that is missing
// fails the test that asked, naming `path`.
DriverApi resolveDriverApi(void *handle, const std::string &path);

// A driver just as loading leaves it, whatever other tests did to the
// process's driver: a private copy of the library file (MAS_LIBRARY_PATH),
// loaded under another name, so that it has its own `driver` object. The
// copy is unloaded and removed again on destruction.
class FreshDriver {
public:
    FreshDriver();
    ~FreshDriver();
    FreshDriver(const FreshDriver &) = delete;
    FreshDriver &operator=(const FreshDriver &) = delete;

    // False, with the failure reported, when the copy could not be made or loaded.
    bool loaded() const { return handle_ != nullptr; }
    const DriverApi &api() const { return api_; }

private:
    std::string path_;
    void *handle_ = nullptr;
    DriverApi api_{};
};

#endif  // MAS_TESTS_DRIVER_LIBRARY_H
