#include "controlling_terminal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The fields of /proc/PID/stat after the command name, which is in
// parentheses and may hold blanks and parentheses itself.
constexpr int SESSION_FIELD = 3;  // after state, ppid, pgrp
constexpr int TTY_FIELD = 4;

struct ProcessRecord {
    qint64 session = 0;
    quint64 tty = 0;  // the kernel's encoding of a device number; 0: none
    QString command;
};

bool readRecord(const QString &pid, ProcessRecord *record)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;  // the process has gone meanwhile
    const QByteArray text = file.readAll();
    const int open = text.indexOf('(');
    const int close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() <= TTY_FIELD)
        return false;
    bool sessionOk = false;
    bool ttyOk = false;
    record->session = fields.at(SESSION_FIELD).toLongLong(&sessionOk);
    record->tty = fields.at(TTY_FIELD).toULongLong(&ttyOk);
    record->command = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    return sessionOk && ttyOk;
}

// The kernel writes a controlling terminal's device number in its own
// 32-bit encoding: minor's low 8 bits, major's 12, minor's upper 12.
bool isDevice(quint64 tty, dev_t device)
{
    const unsigned int ttyMajor = static_cast<unsigned int>((tty >> 8) & 0xFFF);
    const unsigned int ttyMinor = static_cast<unsigned int>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
    return tty != 0 && ttyMajor == major(device) && ttyMinor == minor(device);
}

}  // namespace

bool findControllingSession(dev_t device, TerminalSession *found)
{
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool any = false;
    for (const QString &pid : pids) {
        bool isPid = false;
        const qint64 id = pid.toLongLong(&isPid);
        ProcessRecord record;
        if (!isPid || !readRecord(pid, &record) || !isDevice(record.tty, device))
            continue;
        // The session leader names the session best; another member will do.
        if (!any || id == record.session) {
            found->session = record.session;
            found->command = record.command;
        }
        any = true;
        if (id == record.session)
            break;
    }
    return any;
}

namespace {

QString describe(const struct stat &info, const QString &path)
{
    TerminalSession session;
    if (!S_ISCHR(info.st_mode) || !findControllingSession(info.st_rdev, &session))
        return QString();
    const QString device = QFileInfo(path).canonicalFilePath();
    return QStringLiteral("%1 is the controlling terminal of session %2 (%3)")
        .arg(device.isEmpty() ? path : device)
        .arg(session.session)
        .arg(session.command);
}

}  // namespace

QString controllingSessionText(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return describe(info, path);
}

QString controllingSessionTextOf(int fd, const QString &path)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QString();
    return describe(info, path);
}
