// What the four handlers share: the served address range and request sizes,
// the checks every handler makes in the same order before it takes
// memoryMutex, the one way a request is refused, and the replies of reads
// and of run writes.
#ifndef MODBUS_ASCII_SLAVE_HANDLER_SUPPORT_H
#define MODBUS_ASCII_SLAVE_HANDLER_SUPPORT_H

#include "common/nodiscard.h"
#include "framing/reply.h"
#include "framing/request.h"
#include "modbus_ascii_slave.h"

#include <QMutexLocker>

constexpr int HANDLED = 1;

// Single writes reach address INTF_MAX_ADDRESS; every run of addresses ends
// below it.
constexpr int MAX_ADDRESS = INTF_MAX_ADDRESS;

// Reads beyond DRIVER_MAX_READ_REGISTERS and DRIVER_MAX_READ_COILS
// (common/frame_layout.h), whose byte count one byte cannot state, are
// refused.

// Station, function code, byte count, then at most 255 data bytes (2,040
// coils; 127 words are 254).
constexpr int MAX_READ_REPLY_BYTES = READ_REPLY_HEADER_BYTES + coilByteCount(DRIVER_MAX_READ_COILS);
static_assert(2 * DRIVER_MAX_READ_REGISTERS <= coilByteCount(DRIVER_MAX_READ_COILS),
              "the largest read of words fits the byte count of the largest read of coils");
static_assert(fitsInRecord(encodedFrameLength(MAX_READ_REPLY_BYTES)),
              "every read the handlers serve has a reply that frameData holds");

// start and quantity are 16-bit fields, so their sum cannot overflow an int.
MAS_NODISCARD inline bool isRunInRange(int start, int quantity)
{
    return start <= MAX_ADDRESS && start + quantity <= MAX_ADDRESS;
}

// The checks every handler makes, in this order, none of them under the
// lock: the address range (exception code 2), the request's size or length
// (exception code 3), and that the host's area and memoryMutex are there,
// which they are not before intf_initProperty or after one that passed null
// pointers (exception code 4). Returns 0 when the request may be served.
MAS_NODISCARD inline int refusalCode(bool addressServed, bool sizeServed, const unsigned char *area)
{
    if (!addressServed)
        return EXC_ILLEGAL_DATA_ADDRESS;
    if (!sizeServed)
        return EXC_ILLEGAL_DATA_VALUE;
    if (area == nullptr || driver.memoryMutex == nullptr)
        return EXC_SERVER_DEVICE_FAILURE;
    return 0;
}

// The checks of a read of at most maxQuantity values from `area`.
MAS_NODISCARD inline int readRefusal(const Request &request, int maxQuantity,
                                     const unsigned char *area)
{
    return refusalCode(isRunInRange(request.start, request.quantity),
                       request.quantity <= maxQuantity, area);
}

// The checks of a single write into `area`. Its reply is the request itself:
// one that frameData cannot hold is refused before anything is stored.
MAS_NODISCARD inline int singleWriteRefusal(const Request &request, const unsigned char *area)
{
    return refusalCode(request.start <= MAX_ADDRESS, fitsInRecord(request.length), area);
}

// The checks of a run write into `area` whose quantity takes dataChars data
// characters. Deliberate: the byte count field is never read; the frame's
// length alone must match the quantity.
MAS_NODISCARD inline int runWriteRefusal(const Request &request, int dataChars,
                                         const unsigned char *area)
{
    return refusalCode(isRunInRange(request.start, request.quantity),
                       request.length == WRITE_MULTIPLE_BASE_LENGTH + dataChars, area);
}

// Every refusal: the exception reply for the request's function code.
inline int refuse(const Request &request, int exceptionCode)
{
    errorReturnFrame(request.functionCode, exceptionCode);
    return HANDLED;
}

// Serves a read of at most maxQuantity values from `area`, answered with
// dataBytes data bytes, which copy(out) writes from the area under the lock.
// One hold for the whole run: the reply is a consistent snapshot.
template <typename Copy>
int serveRead(const Request &request, int maxQuantity, const unsigned char *area, int dataBytes,
              Copy copy)
{
    if (const int code = readRefusal(request, maxQuantity, area))
        return refuse(request, code);

    unsigned char reply[MAX_READ_REPLY_BYTES];
    {
        QMutexLocker lock(driver.memoryMutex);
        copy(reply + READ_REPLY_HEADER_BYTES);
    }
    reply[0] = static_cast<unsigned char>(request.station);
    reply[1] = static_cast<unsigned char>(request.functionCode);
    reply[2] = static_cast<unsigned char>(dataBytes);
    dataReturnFrame(reply, READ_REPLY_HEADER_BYTES + dataBytes);
    return HANDLED;
}

// The six-byte reply of function codes 15 and 16: station, function code,
// start address and quantity as decoded from the request.
inline int queueRunReply(const Request &request)
{
    const unsigned char reply[6] = {
        static_cast<unsigned char>(request.station),
        static_cast<unsigned char>(request.functionCode),
        static_cast<unsigned char>(request.start >> 8),
        static_cast<unsigned char>(request.start & 0xFF),
        static_cast<unsigned char>(request.quantity >> 8),
        static_cast<unsigned char>(request.quantity & 0xFF),
    };
    dataReturnFrame(reply, 6);
    return HANDLED;
}

// The reply of function codes 5 and 6: the request itself.
inline int queueEchoReply(const Request &request)
{
    echoReturnFrame(reinterpret_cast<const unsigned char *>(request.chars), request.length);
    return HANDLED;
}

#endif  // MODBUS_ASCII_SLAVE_HANDLER_SUPPORT_H
