/*
 * Loads a driver library at run time and fills a DriverApi table with its entry points by name.
 * Missing names are gathered rather than ending the load, and loadDriverLibrary turns them into
 * message text.
 */
#include "common/driver_api.h"

#include <dlfcn.h>

namespace {

template <typename Fn>
Fn resolve(void *handle, const char *name, std::vector<std::string> *missing)
{
    void *symbol = dlsym(handle, name);
    // The field then stays null, so a caller must look at missing before calling through the
    // table.
    if (symbol == nullptr)
        missing->push_back(name);
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

void *openDriverLibrary(const std::string &path, DriverApi *api, std::vector<std::string> *missing,
                        std::string *reason)
{
    *api = DriverApi{};
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, not at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        *reason = text != nullptr ? text : "unknown error";
        return nullptr;
    }
#define MAS_RESOLVE_SERVED(field, type, function)                                                  \
    api->field = resolve<type>(handle, #function, missing);
    MAS_SERVED_ENTRY_POINTS(MAS_RESOLVE_SERVED)
#undef MAS_RESOLVE_SERVED
    int index = 0;
// index follows the list's order and is not checked against the size of unserved.
#define MAS_RESOLVE_UNSERVED(function, result)                                                     \
    api->unserved[index++] = UnservedEntryPoint{                                                   \
        #function, resolve<IntfUnservedFn>(handle, #function, missing), result};
    MAS_UNSERVED_ENTRY_POINTS(MAS_RESOLVE_UNSERVED)
#undef MAS_RESOLVE_UNSERVED
    return handle;
}

// A non-null handle can come with a non-empty error: two missing names give two lines.
void *loadDriverLibrary(const std::string &path, DriverApi &api, std::string &error)
{
    error.clear();
    std::vector<std::string> missing;
    std::string reason;
    void *handle = openDriverLibrary(path, &api, &missing, &reason);
    if (handle == nullptr)
        error = "cannot load " + path + ": " + reason;
    for (const std::string &name : missing)
        error += (error.empty() ? "" : "\n") + path + " lacks " + name;
    return handle;
}
