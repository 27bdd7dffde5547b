// Function codes 5 and 15: one coil, or a run of coils, written into LB as
// the bytes 1 (ON) and 0 (OFF). A coil is stored only when its byte differs
// from the new value (a byte holding 2 counts as different from both), and
// every change is told to the host while memoryMutex is held, in ascending
// address order. Broadcasts are written like any other request; the
// dispatcher discards their reply.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"
#include "handlers/packing.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr int CHARS_PER_BYTE = 2;

// With memoryMutex held.
inline void storeCoil(int address, int value)
{
    unsigned char &coil = driver.lbMemory[address];
    if (coil == value)
        return;
    coil = static_cast<unsigned char>(value);
    notifyValueChange(Area::LB, address);
}

int writeSingleCoil(const Request &request)
{
    const int address = request.start;
    const int value = request.quantity;

    // The reply is the request itself: one that frameData cannot hold is
    // refused before anything is stored.
    if (const int code = refusalCode(address <= MAX_ADDRESS, fitsInRecord(request.length),
                                     driver.lbMemory))
        return refuse(request, code);

    // Deliberate: the value is checked under the lock (the one check that
    // is), and the mutex is released before the refusal is queued.
    driver.memoryMutex->lock();
    if (value != COIL_ON && value != COIL_OFF) {
        driver.memoryMutex->unlock();
        return refuse(request, EXC_ILLEGAL_DATA_VALUE);
    }
    storeCoil(address, value == COIL_ON ? 1 : 0);
    driver.memoryMutex->unlock();
    return queueEchoReply(request);
}

int writeMultipleCoils(const Request &request)
{
    const int start = request.start;
    const int quantity = request.quantity;

    // Deliberate: the byte count field is never read; the frame's length
    // alone must match the quantity.
    if (const int code = refusalCode(
            isRunInRange(start, quantity),
            request.length == WRITE_MULTIPLE_BASE_LENGTH + CHARS_PER_BYTE * coilByteCount(quantity),
            driver.lbMemory))
        return refuse(request, code);

    {
        // One hold for all coils: other threads see none or all of them.
        // Coil start + 8j + k is bit k of data byte j; bits past the
        // quantity in the last byte are ignored.
        QMutexLocker lock(driver.memoryMutex);
        const char *data = request.data;
        for (int j = 0; COILS_PER_BYTE * j < quantity; ++j) {
            const int bits = dataByte(data, j);
            const int first = start + COILS_PER_BYTE * j;
            const int count = std::min(COILS_PER_BYTE, quantity - COILS_PER_BYTE * j);
            if (count == COILS_PER_BYTE && holdsCoilsOf(driver.lbMemory + first, bits))
                continue;
            for (int k = 0; k < count; ++k)
                storeCoil(first + k, (bits >> k) & 1);
        }
    }
    return queueRunReply(request);
}

}  // namespace

int writeCoil(const Request &request)
{
    if (request.functionCode == FC_WRITE_SINGLE_COIL)
        return writeSingleCoil(request);
    return writeMultipleCoils(request);
}
