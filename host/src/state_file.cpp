/*
 * Packs LB and LW into one checksummed byte block and moves it between memory and disk. A save
 * copies the image under its mutex, then writes, syncs and renames a temporary file with the mutex
 * released. A load goes the other way: the path's type is checked, the bytes are read, and decode
 * copies them into memory after its last check has passed. The write probe, the save and the
 * cleanup share one naming pattern for temporaries, so a change to it must reach all three.
 * Reasons for failed system calls come from errno, which the next call may overwrite.
 */
#include "state_file.h"

#include "common/file_error.h"
#include "memory_image.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The array also holds a terminating zero, a ninth byte; MAGIC_SIZE keeps it out of the file.
const char MAGIC[] = "MASSTATE";
constexpr int MAGIC_SIZE = 8;
constexpr quint32 FORMAT_VERSION = 1;
constexpr int HEADER_SIZE = MAGIC_SIZE + 3 * 4;
constexpr int DIGEST_SIZE = 20;  // SHA-1
// With LB of 60,001 and LW of 120,002 bytes: 20 + 60,001 + 120,002 + 20 = 180,043.
constexpr int FILE_SIZE = HEADER_SIZE + MemoryImage::LB_SIZE + MemoryImage::LW_SIZE + DIGEST_SIZE;

void appendU32(QByteArray &out, quint32 value)
{
    // Shifting gives the low byte first whatever the machine's own byte order: 60,001 is 0xEA61
    // and becomes 61 EA 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller makes sure that four bytes exist from at onwards; decode checks the header's length
// before its first call.
quint32 readU32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    // From the highest byte down, so 61 EA 00 00 grows from 0 to 0xEA to 0xEA61. Without the
    // unsigned cast a byte such as 0xEA could be sign-extended and spoil the upper bits.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

QByteArray digestOf(const char *data, int size)
{
    // fromRawData makes no copy, so data has to stay valid until the hash is computed.
    return QCryptographicHash::hash(QByteArray::fromRawData(data, size), QCryptographicHash::Sha1);
}

const char TEMPORARY_INFIX[] = ".tmp-";

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Writes all of bytes to fd. On failure errno holds the system's reason (no
// space left on device, a read-only file system), which QFile's error text
// does not always give.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *at = bytes.constData();
    qint64 left = bytes.size();
    // One write may take just a part: if 100,000 of 180,043 bytes go out, the next round offers
    // the other 80,043.
    while (left > 0) {
        const ssize_t written = ::write(fd, at, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno; EIO gives the caller a reason to report instead
            // of a stale one.
            if (written == 0)
                errno = EIO;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

// What stands at a path that is not a regular file, in words.
const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

bool isRunning(qint64 pid)
{
    // For kill, zero and negative numbers mean process groups, and a larger number does not fit a
    // 32-bit pid_t.
    if (pid <= 0 || pid > 0x7FFFFFFF)
        return false;
    // Signal 0 delivers nothing and just tests for the process. EPERM means that it exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

namespace stateFile {

QByteArray encode(const unsigned char *lb, const unsigned char *lw)
{
    QByteArray out;
    out.reserve(FILE_SIZE);
    out.append(MAGIC, MAGIC_SIZE);
    appendU32(out, FORMAT_VERSION);
    appendU32(out, MemoryImage::LB_SIZE);
    appendU32(out, MemoryImage::LW_SIZE);
    out.append(reinterpret_cast<const char *>(lb), MemoryImage::LB_SIZE);
    out.append(reinterpret_cast<const char *>(lw), MemoryImage::LW_SIZE);
    // The digest is taken before it is appended, so it covers the header and both areas but not
    // itself.
    out.append(digestOf(out.constData(), out.size()));
    return out;
}

bool decode(const QByteArray &bytes, unsigned char *lb, unsigned char *lw, QString *error)
{
    // An empty file would pass the prefix comparison below, as zero bytes match zero bytes.
    if (bytes.isEmpty()) {
        *error = QStringLiteral("the file is empty");
        return false;
    }
    // A short file is compared as far as it goes: "MAS" passes here and is then called truncated,
    // while "abc" is no state file at all.
    const int prefix = qMin(bytes.size(), MAGIC_SIZE);
    if (bytes.left(prefix) != QByteArray(MAGIC, prefix)) {
        *error = QStringLiteral("not a state file (it does not start with %1)")
                     .arg(QString::fromLatin1(MAGIC));
        return false;
    }
    if (bytes.size() < HEADER_SIZE) {
        *error = QStringLiteral("%1 bytes where a state file has %2: truncated")
                     .arg(bytes.size())
                     .arg(FILE_SIZE);
        return false;
    }
    // The version comes before the sizes, since another format may keep something else in those
    // places.
    const quint32 version = readU32(bytes, MAGIC_SIZE);
    if (version != FORMAT_VERSION) {
        *error = QStringLiteral("state file format %1; this program reads format %2")
                     .arg(version)
                     .arg(FORMAT_VERSION);
        return false;
    }
    const quint32 lbSize = readU32(bytes, MAGIC_SIZE + 4);
    const quint32 lwSize = readU32(bytes, MAGIC_SIZE + 8);
    // Checked before the total length, so that an image of other dimensions is named as such and
    // not as truncated.
    if (lbSize != MemoryImage::LB_SIZE || lwSize != MemoryImage::LW_SIZE) {
        *error = QStringLiteral("holds LB of %1 and LW of %2 bytes; this panel has %3 and %4")
                     .arg(lbSize)
                     .arg(lwSize)
                     .arg(MemoryImage::LB_SIZE)
                     .arg(MemoryImage::LW_SIZE);
        return false;
    }
    if (bytes.size() != FILE_SIZE) {
        *error = QStringLiteral("%1 bytes where a state file has %2: %3")
                     .arg(bytes.size())
                     .arg(FILE_SIZE)
                     .arg(QString::fromLatin1(bytes.size() < FILE_SIZE ? "truncated"
                                                                       : "extra bytes at its end"));
        return false;
    }
    const int bodySize = FILE_SIZE - DIGEST_SIZE;
    if (digestOf(bytes.constData(), bodySize) != bytes.mid(bodySize)) {
        *error = QStringLiteral("checksum mismatch: the file is damaged");
        return false;
    }
    // Nothing can fail from here on, which is what leaves lb and lw untouched after a refusal.
    const char *areas = bytes.constData() + HEADER_SIZE;
    std::memcpy(lb, areas, MemoryImage::LB_SIZE);
    std::memcpy(lw, areas + MemoryImage::LB_SIZE, MemoryImage::LW_SIZE);
    return true;
}

LoadResult load(const QString &path, MemoryImage &image, QString *error)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // Just ENOENT counts as a fresh start; a path that cannot be examined, for lack of
        // permission for instance, is refused.
        if (errno == ENOENT)
            return Missing;
        *error = fileOpenFailure(errno);
        return Refused;
    }
    // Opening a FIFO for reading would wait for a writer, forever.
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("it is %1, not a regular file")
                     .arg(QString::fromLatin1(kindOf(info.st_mode)));
        return Refused;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return Refused;
    }
    // One byte more than a state file has tells "too long" from "exact".
    const QByteArray bytes = file.read(FILE_SIZE + 1);
    if (file.error() != QFile::NoError) {
        *error = file.errorString();
        return Refused;
    }
    // Taken after the file has been read, so a slow disk does not hold up other users of the
    // image.
    QMutexLocker lock(image.mutex());
    return decode(bytes, image.lb(), image.lw(), error) ? Loaded : Refused;
}

QString temporaryPath(const QString &path, qint64 pid)
{
    // The process number keeps two programs that save to the same path apart, and staying in the
    // same folder lets rename replace the target in one step.
    return path + QString::fromLatin1(TEMPORARY_INFIX) + QString::number(pid);
}

bool checkWritable(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // The service's folder is made by systemd (StateDirectory=) when it
        // starts the unit: the same command run by hand finds none.
        const passwd *user = ::getpwuid(::geteuid());
        *error = QStringLiteral("the folder %1 does not exist: create it for this user first "
                                "(sudo install -d -o %2 %1), or name another with --state; "
                                "run as the service, systemd creates its state folder")
                     .arg(folder,
                          user != nullptr ? QString::fromLocal8Bit(user->pw_name)
                                          : QString::number(::geteuid()));
        return false;
    }
    const QByteArray probe = QFile::encodeName(temporaryPath(path, ::getpid()));
    // O_TRUNC accepts a leftover of the same name. The file at path itself is not touched by the
    // probe.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
        *error = QString::fromLatin1(refused ? "the folder %1 is not writable (%2)"
                                             : "cannot create a file in the folder %1: %2")
                     .arg(folder, systemError());
        return false;
    }
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

QStringList removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QString::fromLatin1(TEMPORARY_INFIX);
    QDir folder = target.absoluteDir();
    QStringList removed;
    // Names are compared as plain text rather than through a name filter, where a "*" or "[" in
    // the file's name would act as a pattern. Hidden is needed for a state file whose name starts
    // with a dot.
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        bool isNumber = false;
        const qint64 pid = name.mid(prefix.size()).toLongLong(&isNumber, 10);
        // A name such as "x.tmp-12a" does not end in a plain number and is kept.
        if (!isNumber || isRunning(pid))
            continue;
        if (folder.remove(name))
            removed << folder.filePath(name);
    }
    return removed;
}

bool save(const QString &path, MemoryImage &image, QString *error)
{
    QByteArray bytes;
    {
        // Both areas are copied under one lock, so the file shows them at a single moment; the
        // disk work below runs without it.
        QMutexLocker lock(image.mutex());
        bytes = encode(image.lb(), image.lw());
    }
    const QString temporary = temporaryPath(path, ::getpid());
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot create %1: %2").arg(temporary, file.errorString());
        return false;
    }
    // The reason is stored at once because close and remove may change errno.
    QString writeError;
    if (!writeAll(file.handle(), bytes))
        writeError = systemError();
    else if (::fsync(file.handle()) != 0)
        writeError = systemError();
    file.close();
    if (!writeError.isEmpty()) {
        file.remove();
        *error = QStringLiteral("cannot write %1: %2").arg(temporary, writeError);
        return false;
    }
    // The data was synced first: renamed earlier, path could name an incomplete file after a power
    // loss.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData())
        != 0) {
        *error = QStringLiteral("cannot rename %1 to %2: %3").arg(temporary, path, systemError());
        file.remove();
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here does not fail the save, since the new image already stands at path.
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace stateFile
