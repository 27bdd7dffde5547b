// Function codes 3 and 4: a run of LW words, answered high byte first. There
// is no separate input-register area; both codes read LW.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"
#include "handlers/packing.h"

#include <QMutexLocker>

int readRegister(const Request &request)
{
    const int start = request.start;
    const int quantity = request.quantity;

    if (const int code = refusalCode(isRunInRange(start, quantity),
                                     quantity <= MAX_READ_REGISTERS, driver.lwMemory))
        return refuse(request, code);

    unsigned char reply[MAX_READ_REPLY_BYTES];
    {
        // One hold for the whole run: the reply is a consistent snapshot.
        QMutexLocker lock(driver.memoryMutex);
        copyWordsHighByteFirst(driver.lwMemory + 2 * start, quantity,
                               reply + READ_REPLY_HEADER_BYTES);
    }
    return queueReadReply(request, reply, 2 * quantity);
}
