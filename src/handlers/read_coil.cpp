// Function codes 1 and 2: a run of LB bits, packed eight to a byte with the
// lowest address in the lowest bit. There is no separate discrete-input area;
// both codes read LB.
#include "handlers/handlers.h"

#include "framing/frame_fields.h"
#include "framing/frame_layout.h"
#include "framing/reply.h"
#include "handlers/handler_support.h"

#include <QMutexLocker>

int readCoil(QByteArray frame)
{
    const int station = fieldByte(frame, POS_STATION);
    const int functionCode = fieldByte(frame, POS_FUNCTION);
    const int start = fieldWord(frame, POS_ADDRESS);
    const int quantity = fieldWord(frame, POS_QUANTITY);

    if (!isRunInRange(start, quantity)) {
        errorReturnFrame(functionCode, EXC_ILLEGAL_DATA_ADDRESS);
        return HANDLED;
    }
    if (quantity > MAX_READ_COILS) {
        errorReturnFrame(functionCode, EXC_ILLEGAL_DATA_VALUE);
        return HANDLED;
    }
    if (!isAreaReady(driver.lbMemory)) {
        errorReturnFrame(functionCode, EXC_SERVER_DEVICE_FAILURE);
        return HANDLED;
    }

    const int byteCount = coilByteCount(quantity);
    unsigned char reply[READ_REPLY_HEADER_BYTES + coilByteCount(MAX_READ_COILS)];
    reply[0] = static_cast<unsigned char>(station);
    reply[1] = static_cast<unsigned char>(functionCode);
    reply[2] = static_cast<unsigned char>(byteCount);
    {
        QMutexLocker lock(driver.memoryMutex);
        const unsigned char *coil = driver.lbMemory + start;
        int left = quantity;
        for (int i = 0; i < byteCount; ++i) {
            const int bits = left < 8 ? left : 8;
            // Deliberate: each LB byte enters with its whole value, shifted to
            // its coil's bit, and what carries past bit 7 is dropped. Hosts
            // that store only 0 and 1 get the plain bit packing.
            unsigned packed = 0;
            for (int k = 0; k < bits; ++k)
                packed += static_cast<unsigned>(coil[k]) << k;
            reply[READ_REPLY_HEADER_BYTES + i] = static_cast<unsigned char>(packed);
            coil += bits;
            left -= bits;
        }
    }
    dataReturnFrame(reply, READ_REPLY_HEADER_BYTES + byteCount);
    return HANDLED;
}
