// The request frame of a poll, composed from the command line's request with
// the driver's framing rules.
#ifndef MAS_POLL_REQUEST_FRAME_H
#define MAS_POLL_REQUEST_FRAME_H

#include "poll_options.h"

#include <QByteArray>

// The whole frame, ":" to CR LF.
QByteArray requestFrame(const PollOptions &options);

#endif  // MAS_POLL_REQUEST_FRAME_H
