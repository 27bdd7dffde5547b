// Loads the driver library at run time, as the panel runtime does, and
// checks that it has the entry points this host calls.
#ifndef MAS_HOST_DRIVER_LOADER_H
#define MAS_HOST_DRIVER_LOADER_H

#include "common/driver_api.h"

#include <QString>
#include <QStringList>

class DriverLibrary {
public:
    static constexpr const char *FILE_NAME = "libmodbus_ascii_slave.so.1";

    DriverLibrary() = default;
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    // Opens the library at path and resolves its entry points; on failure,
    // or when one that this host calls is missing, returns false with a
    // message naming the library and what is missing.
    bool load(const QString &path, QString *error);

    const DriverApi &api() const { return api_; }

    // Where the library is looked for when no --driver is given: beside the
    // program (the build folder), then in the installed library folder.
    static QStringList defaultLocations(const QString &programFolder);

private:
    void *handle_ = nullptr;
    DriverApi api_{};
};

#endif  // MAS_HOST_DRIVER_LOADER_H
