// Judging a received frame before anything is served: delimiters and minimum
// length, the station it is sent to, and its LRC.
#ifndef MODBUS_ASCII_SLAVE_FRAME_CHECK_H
#define MODBUS_ASCII_SLAVE_FRAME_CHECK_H

#include "common/nodiscard.h"

enum {
    RCV_INVALID = 0,    // not a frame: too short, no ":" first or no CR LF last
    RCV_OK = 1,         // for this station or a broadcast, LRC correct
    RCV_LRC_ERROR = 2,  // for this station (not a broadcast), LRC wrong
    RCV_IGNORE = 3      // for another station, or a broadcast with a wrong LRC
};

// Reads stationNo and nothing else of the driver; changes nothing. A null
// frame is judged RCV_INVALID like an empty one.
MAS_NODISCARD int check_rcv_data(const unsigned char *frame, int length);

#endif  // MODBUS_ASCII_SLAVE_FRAME_CHECK_H
