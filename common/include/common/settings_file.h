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
#ifndef MAS_COMMON_SETTINGS_FILE_H
#define MAS_COMMON_SETTINGS_FILE_H

#include <QByteArray>
#include <QList>
#include <QString>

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

#endif  // MAS_COMMON_SETTINGS_FILE_H
