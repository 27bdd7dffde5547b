/*
 * Opens a driver library, checks it for the entry points the host calls, and owns its handle until
 * destruction or a later successful load. load() works on local variables and commits them only
 * after the check, so a failed attempt leaves the earlier library and its api() in place.
 */
#include "driver_loader.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <algorithm>

#ifndef MAS_HOST_INSTALL_LIBDIR
// A relative value is taken from the program's folder: /opt/x/bin gives /opt/x/lib once cleanPath
// has folded the "..".
#define MAS_HOST_INSTALL_LIBDIR "../lib"
#endif

namespace {

// The entry points this host calls; a library without one of them is no
// driver for it. The others may be missing.
const char *const CALLED_ENTRY_POINTS[] = {"intf_initProperty", "intf_setAddrValueChangeCallBack",
                                           "intf_dealRcvFrame", "intf_getSendFrame",
                                           "intf_getDriverParameter"};

}  // namespace

DriverLibrary::~DriverLibrary()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool DriverLibrary::load(const QString &path, QString *error)
{
    DriverApi api;
    std::vector<std::string> missing;
    std::string reason;
    void *handle =
        openDriverLibrary(QFile::encodeName(path).toStdString(), &api, &missing, &reason);
    if (handle == nullptr) {
        *error = QStringLiteral("cannot load the driver library %1: %2")
                     .arg(path, QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    QStringList lacking;
    for (const char *name : CALLED_ENTRY_POINTS) {
        if (std::find(missing.begin(), missing.end(), name) != missing.end())
            lacking.append(QString::fromLatin1(name));
    }
    if (!lacking.isEmpty()) {
        // The object does not own this handle yet, so its destructor would not close it.
        dlclose(handle);
        *error = QStringLiteral("the driver library %1 lacks %2: it is not a Modbus ASCII "
                                "slave driver for this host")
                     .arg(path, lacking.join(QStringLiteral(", ")));
        return false;
    }
    // Closing the earlier library can unmap its code, so entry points copied from api() before
    // this load must not be called afterwards.
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = handle;
    api_ = api;
    return true;
}

QStringList DriverLibrary::defaultLocations(const QString &programFolder)
{
    const QDir folder(programFolder);
    const QString name = QString::fromLatin1(FILE_NAME);
    return QStringList() << QDir::cleanPath(folder.filePath(name))
                         << QDir::cleanPath(folder.filePath(
                                QString::fromLatin1(MAS_HOST_INSTALL_LIBDIR "/") + name));
}
