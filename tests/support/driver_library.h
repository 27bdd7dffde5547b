// A driver just as loading leaves it: the built shared library loaded from a
// private copy, its entry points resolved as a host resolves them.
#ifndef MAS_TESTS_DRIVER_LIBRARY_H
#define MAS_TESTS_DRIVER_LIBRARY_H

#include "support/driver_api.h"

#include <string>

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
