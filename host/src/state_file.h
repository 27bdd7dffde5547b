// The memory image on disk, so that a test session can be resumed: --state
// FILE loads LB and LW at start when FILE exists; StateKeeper writes them
// back soon after each change, on SIGHUP and at shutdown.
//
// Format, all integers little-endian:
//   8 bytes   "MASSTATE"
//   4 bytes   format version, 1
//   4 bytes   LB size in bytes (60,001)
//   4 bytes   LW size in bytes (120,002)
//   LB, then LW, byte for byte as in memory
//   20 bytes  SHA-1 of everything before it
//
// A file that is not exactly this is refused whole and left as it is: a
// truncated or damaged image never reaches the panel's memory.
#ifndef MAS_HOST_STATE_FILE_H
#define MAS_HOST_STATE_FILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class MemoryImage;

namespace stateFile {

// The file's bytes for these areas (MemoryImage::LB_SIZE and LW_SIZE bytes).
QByteArray encode(const unsigned char *lb, const unsigned char *lw);

// Copies the areas out of a file's bytes into lb and lw, or returns false
// with the reason in *error and lb and lw untouched.
bool decode(const QByteArray &bytes, unsigned char *lb, unsigned char *lw, QString *error);

enum LoadResult { Loaded, Missing, Refused };

// Missing when there is no file at path (the image stays zero); Refused, with
// the reason in *error, when it cannot be read, is not a regular file (a
// FIFO would block the open) or is not a valid image.
LoadResult load(const QString &path, MemoryImage &image, QString *error);

// Whether a save to path can work: its folder exists and takes a new file.
// Tried by creating and removing the temporary file that save uses, so that
// a read-only mount or an ACL is found as well as the folder's mode.
bool checkWritable(const QString &path, QString *error);

// Writes the image to a temporary file beside path, syncs it and renames it
// over path, so that path holds either the old image or the new one.
bool save(const QString &path, MemoryImage &image, QString *error);

// The temporary file that the process pid writes while it saves to path:
// "path.tmp-PID".
QString temporaryPath(const QString &path, qint64 pid);

// Removes the temporary files beside path that a save left behind when its
// process was killed (by kill -9 or a power loss) and returns their names.
// The temporary of a process still running is left to it.
QStringList removeStaleTemporaries(const QString &path);

}  // namespace stateFile

#endif  // MAS_HOST_STATE_FILE_H
