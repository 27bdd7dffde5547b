// Whether a terminal is some session's controlling terminal: the pseudo-
// terminal of someone's shell, a console with a login prompt on it. Such a
// terminal is a person's keyboard and screen, not a free serial line, and
// the serial transport never takes one (a pseudo-terminal's number is
// reused as soon as it is free, so the path of a lost one may lead to a new
// shell's). The kernel tells a terminal's session only to the session
// itself (TIOCGSID fails for any other), so the processes' own records are
// read instead: /proc/PID/stat names every process's controlling terminal.
// Processes this one cannot see (another PID namespace, /proc mounted with
// hidepid) are not found.
#ifndef MAS_HOST_CONTROLLING_TERMINAL_H
#define MAS_HOST_CONTROLLING_TERMINAL_H

#include <QString>

#include <sys/types.h>

struct TerminalSession {
    qint64 session = 0;  // the session's ID, its leader's process ID
    QString command;     // the leader's command name ("bash"), or another member's
};

// The session that has the character device `device` (a stat's st_rdev) as
// its controlling terminal: true with *found filled in, false when none has.
bool findControllingSession(dev_t device, TerminalSession *found);

// "/dev/pts/5 is the controlling terminal of session 4321 (bash)" for the
// terminal at path, or an empty string when it is none's (or is no device).
QString controllingSessionText(const QString &path);
// The same for the device open at fd (which path named).
QString controllingSessionTextOf(int fd, const QString &path);

#endif  // MAS_HOST_CONTROLLING_TERMINAL_H
