/*
 * Loads a uniquely named copy of the library, which the dynamic loader treats as a separate file
 * with its own globals. The constructor stops at the first failed step, and the destructor undoes
 * only the steps that were completed.
 */
#include "support/driver_library.h"

#include "common/driver_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

FreshDriver::FreshDriver()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fresh_driver_XXXXXX";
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
    // Closing flushes the buffered bytes, so a late write error is caught by the check below.
    out.close();
    if (!in || !out) {
        ADD_FAILURE() << "cannot copy " << MAS_LIBRARY_PATH << " to " << path_;
        return;
    }
    std::string error;
    handle_ = loadDriverLibrary(path_, api_, error);
    if (!error.empty())
        ADD_FAILURE() << error;
}

FreshDriver::~FreshDriver()
{
    if (handle_ != nullptr)
        dlclose(handle_);
    if (!path_.empty())
        unlink(path_.c_str());
}
