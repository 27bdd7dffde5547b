// Reply composition. Every write into a record's frameData happens here, and
// nothing here writes past its 1024 characters.
#include "framing/reply.h"

#include "framing/frame_chars.h"
#include "framing/frame_layout.h"
#include "modbus_ascii_slave.h"

#include <cstring>

namespace {

// A record as every reply starts: all zero, frameText empty. Made once, so
// that a reply is not a zero-filled temporary copied into the queue.
const FRAME_PRO &emptyRecord()
{
    static const FRAME_PRO record;
    return record;
}

// Appends a new record (a copy of the empty one) and returns it for the
// caller to fill in place, so that a reply is copied only when it is fetched.
FRAME_PRO &appendRecord()
{
    driver.sendFrameList.append(emptyRecord());
    return driver.sendFrameList.last();
}

char *writeByte(char *out, unsigned value)
{
    std::memcpy(out, HEX_BYTE_CHARS.of[value & 0xFF], 2);
    return out + 2;
}

int functionCodeOf(const unsigned char *bytes, int count)
{
    return count > 1 ? bytes[1] : 0;
}

}  // namespace

void dataReturnFrame(const unsigned char *bytes, int count)
{
    if (count < 0)
        count = 0;
    if (count > MAX_REPLY_BYTES) {
        errorReturnFrame(functionCodeOf(bytes, count), EXC_SERVER_DEVICE_FAILURE);
        return;
    }
    FRAME_PRO &record = appendRecord();
    char *out = record.frameData;
    *out++ = FRAME_START;
    unsigned sum = 0;
    // Four bytes a round: the loop's own counting was a third of its cost
    // for the 250-byte replies of large reads.
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        sum += bytes[i];
        out = writeByte(out, bytes[i]);
    }
    out = writeByte(out, static_cast<unsigned>(lrcOfSum(sum)));
    *out++ = FRAME_CR;
    *out++ = FRAME_LF;
    record.frameLen = static_cast<int32_t>(out - record.frameData);
}

void errorReturnFrame(int functionCode, int exceptionCode)
{
    const unsigned char bytes[3] = {
        static_cast<unsigned char>(driver.stationNo & 0xFF),
        static_cast<unsigned char>((functionCode | FC_EXCEPTION_FLAG) & 0xFF),
        static_cast<unsigned char>(exceptionCode & 0xFF),
    };
    dataReturnFrame(bytes, 3);
}

void echoReturnFrame(const unsigned char *frame, int length)
{
    if (length < 0 || length > MAX_FRAME_DATA) {
        const int functionCode = length > POS_FUNCTION + 1
            ? hexPairValue(frame[POS_FUNCTION], frame[POS_FUNCTION + 1])
            : 0;
        errorReturnFrame(functionCode, EXC_SERVER_DEVICE_FAILURE);
        return;
    }
    FRAME_PRO &record = appendRecord();
    if (length > 0)
        std::memcpy(record.frameData, frame, static_cast<size_t>(length));
    record.frameLen = length;
}
