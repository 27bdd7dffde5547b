// Reply composition. Every write into a record's frameData happens here, and
// nothing here writes past its MAX_RECORD_CHARS characters.
#include "framing/reply.h"

#include "common/hex_table.h"
#include "modbus_ascii_slave.h"

#include <cstring>

namespace {

// A record as every reply starts: all zero, frameText empty.
const FRAME_PRO &emptyRecord()
{
    static const FRAME_PRO record;
    return record;
}

// Whether a record holds nothing but what a reply writes: frameData up to
// frameLen, and frameLen. The driver's own records always do.
bool holdsOnlyAReply(const FRAME_PRO &record)
{
    return record.frameInt1 == 0 && record.frameInt2 == 0 && record.frameInt3 == 0
        && record.frameInt4 == 0 && record.frameInt5 == 0 && record.frameInt6 == 0
        && record.frameInt7 == 0 && record.frameInt8 == 0 && record.frameText.isNull();
}

// The record for a new reply: the one record an earlier reply left queued,
// kept for the new one, or a new record in an emptied queue. The new reply
// overwrites frameData from its start and then calls finishRecord, which
// clears what is left of the earlier one, so a kept record ends up as a new
// record would. Keeping it spares every request the queue's node and storage
// released and allocated again and a copy of the whole empty record, most of
// what a short request costs (bench/README.md has the figures).
FRAME_PRO &replyRecord()
{
    QList<FRAME_PRO> &queue = driver.sendFrameList;
    if (queue.size() != 1 || !holdsOnlyAReply(queue.at(0))) {
        queue.clear();
        queue.append(emptyRecord());
    }
    return queue[0];
}

void finishRecord(FRAME_PRO &record, int length)
{
    if (record.frameLen > length)
        std::memset(record.frameData + length, 0, static_cast<size_t>(record.frameLen - length));
    record.frameLen = static_cast<int32_t>(length);
}

int functionCodeOf(const unsigned char *bytes, int count) { return count > 1 ? bytes[1] : 0; }

}  // namespace

void dataReturnFrame(const unsigned char *bytes, int count)
{
    if (count < 0)
        count = 0;
    if (!fitsInRecord(encodedFrameLength(count))) {
        errorReturnFrame(functionCodeOf(bytes, count), EXC_REPLY_TOO_LONG);
        return;
    }
    FRAME_PRO &record = replyRecord();
    finishRecord(record, encodeFrame(bytes, count, record.frameData));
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
    if (length < 0)
        length = 0;
    if (!fitsInRecord(length)) {
        errorReturnFrame(hexPairValue(frame[POS_FUNCTION], frame[POS_FUNCTION + 1]),
                         EXC_REPLY_TOO_LONG);
        return;
    }
    FRAME_PRO &record = replyRecord();
    if (length > 0)
        std::memcpy(record.frameData, frame, static_cast<size_t>(length));
    finishRecord(record, length);
}
