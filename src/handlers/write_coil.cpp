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

namespace {

constexpr int CHARS_PER_BYTE = 2;

// With memoryMutex held.
inline void storeCoil(int address, int value)
{
    unsigned char &coil = driver.lbMemory[address];
    if (coil == value)
        return;
    coil = static_cast<unsigned char>(value);
    notifyValueChange<Area::LB>(address);
}

// With memoryMutex held: `count` coils from `first` on, coil k from bit k of
// `bits`.
void storeCoils(int first, int bits, int count)
{
    const unsigned char *wanted = CoilTable::BYTES.of[bits & 0xFF];
    for (int k = 0; k < count; ++k)
        storeCoil(first + k, wanted[k]);
}

int writeSingleCoil(const Request &request)
{
    const int address = request.start;
    const int value = request.quantity;

    if (const int code = singleWriteRefusal(request, driver.lbMemory))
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

    if (const int code =
            runWriteRefusal(request, CHARS_PER_BYTE * coilByteCount(quantity), driver.lbMemory))
        return refuse(request, code);

    {
        // One hold for all coils: other threads see none or all of them.
        // Coil start + 8j + k is bit k of data byte j; bits past the
        // quantity in the last byte are ignored.
        QMutexLocker lock(driver.memoryMutex);
        const char *data = request.data;
        const int fullBytes = quantity / COILS_PER_BYTE;
        for (int j = 0; j < fullBytes; ++j) {
            const int bits = dataByte(data, j);
            const int first = start + COILS_PER_BYTE * j;
            if (!holdsCoilsOf(driver.lbMemory + first, bits))
                storeCoils(first, bits, COILS_PER_BYTE);
        }
        if (COILS_PER_BYTE * fullBytes < quantity)
            storeCoils(start + COILS_PER_BYTE * fullBytes, dataByte(data, fullBytes),
                       quantity - COILS_PER_BYTE * fullBytes);
    }
    return queueRunReply(request);
}

}  // namespace

int writeCoil(const Request &request)
{
    return request.functionCode == FC_WRITE_SINGLE_COIL ? writeSingleCoil(request)
                                                        : writeMultipleCoils(request);
}
