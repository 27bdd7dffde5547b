// modbus-ascii-poll --conformance: a battery of checks that a live station
// answers as this driver must (or, with --profile generic, as the Modbus
// standard asks of every slave), over the poll's own line. It writes only
// inside the scratch ranges the user gives, reads every value there before
// it first writes it, and writes it back at the end, after a failure or a
// stop (SIGINT, SIGTERM) as well.
#ifndef MAS_POLL_CONFORMANCE_H
#define MAS_POLL_CONFORMANCE_H

#include "common/frame_exchange.h"
#include "common/line.h"
#include "poll_options.h"

#include <csignal>

// Runs the battery against the station of options on line (open or not) and
// returns the exit status: EXIT_OK when every check passed, otherwise
// EXIT_CHECK_FAILED, EXIT_CHECKS_INCOMPLETE or EXIT_NOT_RESTORED
// (poll_status.h). stop is set by the signal handler; every frame also goes
// to frames (a capture), when given.
int runConformance(const PollOptions &options, Line &line, const volatile std::sig_atomic_t &stop,
                   FrameExchange::FrameHook frames = {});

#endif  // MAS_POLL_CONFORMANCE_H
