// Function codes 6 and 16: one word, or a run of words, written into LW. A
// word is stored only when its value changes, and every change is told to the
// host while memoryMutex is held, in ascending address order. Broadcasts are
// written like any other request; the dispatcher discards their reply.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"

#include <QMutexLocker>

namespace {

constexpr int CHARS_PER_WORD = 4;

// With memoryMutex held. LW holds each word low byte first.
inline void storeWord(int address, int high, int low)
{
    unsigned char *word = driver.lwMemory + 2 * address;
    if (word[0] == low && word[1] == high)
        return;
    word[0] = static_cast<unsigned char>(low);
    word[1] = static_cast<unsigned char>(high);
    notifyValueChange<Area::LW>(address);
}

int writeSingleRegister(const Request &request)
{
    const int address = request.start;
    const int value = request.quantity;

    if (const int code = singleWriteRefusal(request, driver.lwMemory))
        return refuse(request, code);

    {
        QMutexLocker lock(driver.memoryMutex);
        storeWord(address, value >> 8, value & 0xFF);
    }
    return queueEchoReply(request);
}

int writeMultipleRegisters(const Request &request)
{
    const int start = request.start;
    const int quantity = request.quantity;

    if (const int code = runWriteRefusal(request, CHARS_PER_WORD * quantity, driver.lwMemory))
        return refuse(request, code);

    {
        // One hold for all words: other threads see none or all of them.
        QMutexLocker lock(driver.memoryMutex);
        const char *data = request.data;
        for (int i = 0; i < quantity; ++i)
            storeWord(start + i, dataByte(data, 2 * i), dataByte(data, 2 * i + 1));
    }
    return queueRunReply(request);
}

}  // namespace

int writeRegister(const Request &request)
{
    return request.functionCode == FC_WRITE_SINGLE_REGISTER ? writeSingleRegister(request)
                                                            : writeMultipleRegisters(request);
}
