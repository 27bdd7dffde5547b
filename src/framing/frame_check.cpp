// Frame validation, the first step of every received frame. The dispatcher
// acts on its result: serve, answer with exception code 8, or drop.
#include "framing/frame_check.h"

#include "common/frame_layout.h"
#include "common/hex_rules.h"
#include "common/hex_table.h"
#include "modbus_ascii_slave.h"

#include <cstdint>

int check_rcv_data(const unsigned char *frame, int length)
{
    if (frame == nullptr || length < MIN_FRAME_LENGTH)
        return RCV_INVALID;
    if (frame[POS_START] != FRAME_START || frame[length - 1] != FRAME_LF
        || frame[length - 2] != FRAME_CR)
        return RCV_INVALID;

    const int station = hexPairValue(frame[POS_STATION], frame[POS_STATION + 1]);
    const bool broadcast = station == STATION_BROADCAST;
    // A frame for another station is dropped before its LRC is looked at.
    if (!broadcast && station != driver.stationNo)
        return RCV_IGNORE;

    // The message bytes are the character pairs from position 1 on; in a
    // frame of even length the character just before the LRC belongs to no
    // byte. The count is taken as an unsigned 16-bit number.
    const uint16_t count = static_cast<uint16_t>((length - FRAME_ENVELOPE_CHARS) / 2);
    const int lrc = lrcOfSum(sumHexPairs(frame + 1, count));

    // The LRC characters are compared as written, not decoded: a lowercase
    // LRC is refused although lowercase data decodes (deliberate: masters are
    // told of it with exception code 8).
    if (frame[length - 4] == static_cast<unsigned char>(hexDigitChar(lrc >> 4))
        && frame[length - 3] == static_cast<unsigned char>(hexDigitChar(lrc & 0x0F)))
        return RCV_OK;
    return broadcast ? RCV_IGNORE : RCV_LRC_ERROR;
}
