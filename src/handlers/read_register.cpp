// Function codes 3 and 4: a run of LW words, answered high byte first. There
// is no separate input-register area; both codes read LW.
#include "handlers/handlers.h"

#include "framing/frame_fields.h"
#include "framing/frame_layout.h"
#include "framing/reply.h"
#include "handlers/handler_support.h"

#include <QMutexLocker>

int readRegister(QByteArray frame)
{
    const int station = fieldByte(frame, POS_STATION);
    const int functionCode = fieldByte(frame, POS_FUNCTION);
    const int start = fieldWord(frame, POS_ADDRESS);
    const int quantity = fieldWord(frame, POS_QUANTITY);

    if (!isRunInRange(start, quantity)) {
        errorReturnFrame(functionCode, EXC_ILLEGAL_DATA_ADDRESS);
        return HANDLED;
    }
    if (quantity > MAX_READ_REGISTERS) {
        errorReturnFrame(functionCode, EXC_ILLEGAL_DATA_VALUE);
        return HANDLED;
    }
    if (!isAreaReady(driver.lwMemory)) {
        errorReturnFrame(functionCode, EXC_SERVER_DEVICE_FAILURE);
        return HANDLED;
    }

    unsigned char reply[READ_REPLY_HEADER_BYTES + 2 * MAX_READ_REGISTERS];
    reply[0] = static_cast<unsigned char>(station);
    reply[1] = static_cast<unsigned char>(functionCode);
    reply[2] = static_cast<unsigned char>(2 * quantity);
    {
        // One hold for the whole run: the reply is a consistent snapshot.
        QMutexLocker lock(driver.memoryMutex);
        const unsigned char *word = driver.lwMemory + 2 * start;
        unsigned char *out = reply + READ_REPLY_HEADER_BYTES;
        for (int i = 0; i < quantity; ++i, word += 2) {
            *out++ = word[1];
            *out++ = word[0];
        }
    }
    dataReturnFrame(reply, READ_REPLY_HEADER_BYTES + 2 * quantity);
    return HANDLED;
}
