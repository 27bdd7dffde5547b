// Reading a settings file (--config): the INI format of Qt's QSettings, read
// strictly. QSettings skips whatever it cannot read, so that a typing error
// ("station: 3") leaves the program running on its defaults; this reader
// takes the same files and refuses every line it cannot read, naming the
// file and the line.
//
// A line is a key=value pair, a comment (";" or "#" first; ";" also ends the
// value of a key=value line, as in QSettings), a [section] or empty. A
// leading UTF-8 byte order mark is skipped, and CR LF line ends are read as
// LF. Keys inside a section other than [General] are named "section/key",
// as QSettings names them. A value in double quotes is taken without them.
//
// Nothing in a file is altered on its way to a value: a NUL byte (which
// would end the value there), bytes that are not UTF-8 (which would become
// U+FFFD, so that a file name names another file) and a CR that ends no line
// (CR-only line ends would join lines) are refused with their line.
#ifndef MAS_COMMON_SETTINGS_FILE_H
#define MAS_COMMON_SETTINGS_FILE_H

#include <QByteArray>
#include <QList>
#include <QString>

// A settings file holds a few dozen keys: a longer file is a wrong file
// (a log, an image), refused before it is read.
constexpr qint64 MAX_SETTINGS_FILE_BYTES = 1024 * 1024;

struct SettingsEntry {
    QString key;
    QString value;
    int line = 0;  // 1 for the first line of the file
};

// The entries of `text`, the contents of the file `path`, in the order of
// their lines. On the first line that is none of the above, or a key given
// a second time, returns false with *error naming the file and the line(s).
bool parseSettings(const QByteArray &text, const QString &path, QList<SettingsEntry> *entries,
                   QString *error);

// Opens the file at path and parses it: at most MAX_SETTINGS_FILE_BYTES
// are taken, whatever the file's size (a file growing while it is read
// included). False with *error saying why the file cannot be read (no such
// file, a symbolic link loop, not a regular file, too long, not readable)
// or which line is wrong.
bool readSettingsFile(const QString &path, QList<SettingsEntry> *entries, QString *error);

#endif  // MAS_COMMON_SETTINGS_FILE_H
