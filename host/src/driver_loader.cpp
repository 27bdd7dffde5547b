#include "driver_loader.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

#ifndef MAS_HOST_INSTALL_LIBDIR
#define MAS_HOST_INSTALL_LIBDIR "../lib"
#endif

namespace {

template <typename Fn>
void resolve(void *handle, const char *name, Fn *target, QStringList *missing)
{
    *target = reinterpret_cast<Fn>(dlsym(handle, name));
    if (*target == nullptr)
        missing->append(QString::fromLatin1(name));
}

}  // namespace

DriverLibrary::~DriverLibrary()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool DriverLibrary::load(const QString &path, QString *error)
{
    dlerror();
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        *error = QString::fromLatin1("cannot load the driver library %1: %2")
                     .arg(path, QString::fromLocal8Bit(reason != nullptr ? reason : "unknown error"));
        return false;
    }
    DriverApi api;
    QStringList missing;
    resolve(handle, "intf_initProperty", &api.initProperty, &missing);
    resolve(handle, "intf_setAddrValueChangeCallBack", &api.setAddrValueChangeCallBack, &missing);
    resolve(handle, "intf_dealRcvFrame", &api.dealRcvFrame, &missing);
    resolve(handle, "intf_getSendFrame", &api.getSendFrame, &missing);
    resolve(handle, "intf_getDriverParameter", &api.getDriverParameter, &missing);
    if (!missing.isEmpty()) {
        dlclose(handle);
        *error = QString::fromLatin1("the driver library %1 lacks %2: it is not a Modbus ASCII "
                                     "slave driver for this host")
                     .arg(path, missing.join(QString::fromLatin1(", ")));
        return false;
    }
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
    return QStringList()
        << QDir::cleanPath(folder.filePath(name))
        << QDir::cleanPath(folder.filePath(QString::fromLatin1(MAS_HOST_INSTALL_LIBDIR "/")
                                           + name));
}
