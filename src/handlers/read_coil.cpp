// Function codes 1 and 2: a run of LB bits, packed eight to a byte with the
// lowest address in the lowest bit. There is no separate discrete-input area;
// both codes read LB.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"
#include "handlers/packing.h"

#include <QMutexLocker>

int readCoil(const Request &request)
{
    const int start = request.start;
    const int quantity = request.quantity;

    if (const int code = refusalCode(isRunInRange(start, quantity), quantity <= MAX_READ_COILS,
                                     driver.lbMemory))
        return refuse(request, code);

    unsigned char reply[MAX_READ_REPLY_BYTES];
    {
        QMutexLocker lock(driver.memoryMutex);
        packCoils(driver.lbMemory + start, quantity, reply + READ_REPLY_HEADER_BYTES);
    }
    return queueReadReply(request, reply, coilByteCount(quantity));
}
