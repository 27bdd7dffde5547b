// The program's open-file limit (RLIMIT_NOFILE): what it needs at the start,
// and the line a listener prints when the limit stops it from accepting.
// Every client, every page connection and every file the program opens is a
// descriptor; at the limit accept() fails (EMFILE, or ENFILE for the whole
// system) and a listener pauses for ACCEPT_PAUSE_MS, says so once, and tries
// again: it never spins on a connection it cannot take, and never stops for
// good.
#ifndef MAS_HOST_DESCRIPTORS_H
#define MAS_HOST_DESCRIPTORS_H

#include <string>

namespace descriptors {

constexpr int ACCEPT_PAUSE_MS = 500;
// What the program holds besides its clients: standard streams, the event
// loop's and the page's own descriptors, listeners, the serial line, the
// driver, the state file, the output threads' pipes.
constexpr int RESERVED = 32;

// True for an accept() error that is the open-file limit's.
bool isLimit(int error);

// "the open-file limit is reached (RLIMIT_NOFILE, 64; 64 files open)" or, at
// ENFILE, the system's table. Counts the files open as it is called (others
// may have closed since the accept that failed), without opening any.
std::string limitText(int error);

// Sets the soft limit to at least `need` when the hard limit allows, and
// keeps it otherwise. Returns the soft limit in force; *hard gets the hard one.
long raiseTo(long need, long *hard);

}  // namespace descriptors

#endif  // MAS_HOST_DESCRIPTORS_H
