// Function codes 6 and 16: one word, or a run of words, written into LW. A
// word is stored only when its value changes, and every change is told to the
// host while memoryMutex is held, in ascending address order. Broadcasts are
// written like any other request; the dispatcher discards their reply.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"
#include "handlers/packing.h"

#include <QMutexLocker>

namespace {

constexpr int CHARS_PER_WORD = 4;

// With memoryMutex held. LW holds each word low byte first; the word is
// compared whole.
inline void storeWord(int address, int value)
{
    unsigned char *word = driver.lwMemory + 2 * address;
    if ((word[0] | word[1] << 8) == value)
        return;
    word[0] = static_cast<unsigned char>(value & 0xFF);
    word[1] = static_cast<unsigned char>(value >> 8);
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
        storeWord(address, value);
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
        for (int i = 0; i < quantity; ++i) {
            const int value =
                changedWordValue(driver.lwMemory + 2 * (start + i), data + CHARS_PER_WORD * i);
            if (value >= 0)
                storeWord(start + i, value);
        }
    }
    return queueRunReply(request);
}

}  // namespace

int writeRegister(const Request &request)
{
    return request.functionCode == FC_WRITE_SINGLE_REGISTER ? writeSingleRegister(request)
                                                            : writeMultipleRegisters(request);
}
