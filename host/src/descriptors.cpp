#include "descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace descriptors {

namespace {

// The soft limit, or -1 when the system does not say.
long softLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

// Descriptors open below `limit`, asked one by one: a listing of
// /proc/self/fd would need a descriptor of its own, and there is none.
long openBelow(long limit)
{
    long open = 0;
    for (long fd = 0; fd < limit; ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0)
            ++open;
    }
    return open;
}

}  // namespace

bool isLimit(int error) { return error == EMFILE || error == ENFILE; }

std::string limitText(int error)
{
    const long limit = softLimit();
    if (error == ENFILE || limit < 0)
        return "the system's table of open files is full (ENFILE; "
            + (limit < 0 ? std::string("some") : std::to_string(openBelow(limit)))
            + " files open here)";
    return "the open-file limit is reached (RLIMIT_NOFILE, " + std::to_string(limit) + "; "
        + std::to_string(openBelow(limit)) + " files open)";
}

long raiseTo(long need, long *hard)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        *hard = -1;
        return -1;
    }
    *hard = limit.rlim_max == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_max);
    const rlim_t wanted = static_cast<rlim_t>(need);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

}  // namespace descriptors
