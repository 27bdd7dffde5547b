// Why a file the user named could not be opened, in words, for the
// messages about the settings file and the state file. A symbolic link loop
// is told as one: the system's own text for it ("too many levels of
// symbolic links") is easily read as something else, and "no such file" is
// wrong.
#ifndef MAS_COMMON_FILE_ERROR_H
#define MAS_COMMON_FILE_ERROR_H

#include <QString>

#include <cerrno>
#include <cstring>

inline QString fileOpenFailure(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("there is no such file");
    case ELOOP:
        return QStringLiteral("a symbolic link loop (ELOOP): its links lead back to themselves "
                              "and reach no file");
    case EACCES:
    case EPERM:
        return QStringLiteral("this user may not read it");
    case ENOTDIR:
        return QStringLiteral("a part of its path is not a folder");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

#endif  // MAS_COMMON_FILE_ERROR_H
