// The exit statuses of modbus-ascii-poll: one for every kind of failure, so
// that a script can tell a silent station from a refused request.
#ifndef MAS_POLL_STATUS_H
#define MAS_POLL_STATUS_H

#include "common/frame_exchange.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_OPTIONS = 2;     // the command line
constexpr int EXIT_CANNOT_OPEN = 3;     // no such device, no permission, connection refused
constexpr int EXIT_IN_USE = 4;          // the serial device is held by another program
constexpr int EXIT_TIMEOUT = 5;         // no reply within the timeout
constexpr int EXIT_BAD_LRC = 6;         // a reply whose LRC is wrong
constexpr int EXIT_OTHER_STATION = 7;   // a reply from another station
constexpr int EXIT_OTHER_FUNCTION = 8;  // a reply for another function
constexpr int EXIT_TRUNCATED = 9;       // a reply cut short
constexpr int EXIT_MALFORMED = 10;      // a reply that is no frame, or does not fit the request
constexpr int EXIT_EXCEPTION = 11;      // an exception reply
constexpr int EXIT_LINE_LOST = 12;      // the connection or the device went away
// A conformance run (--conformance).
constexpr int EXIT_CHECK_FAILED = 13;       // a check failed
constexpr int EXIT_CHECKS_INCOMPLETE = 14;  // none failed, but some were skipped or not run
constexpr int EXIT_NOT_RESTORED = 15;       // a value written could not be restored

// The exit status of an exchange that failed before its wait for a reply.
inline int exitStatusOf(ExchangeFailure failure)
{
    switch (failure) {
    case ExchangeFailure::None:
        return EXIT_OK;
    case ExchangeFailure::CannotOpen:
        return EXIT_CANNOT_OPEN;
    case ExchangeFailure::InUse:
        return EXIT_IN_USE;
    case ExchangeFailure::LineLost:
        return EXIT_LINE_LOST;
    }
    return EXIT_CANNOT_OPEN;
}

#endif  // MAS_POLL_STATUS_H
