// Function codes 5 and 15: one coil, or a run of coils, written into LB as
// the bytes 1 (ON) and 0 (OFF). A coil is stored only when its byte differs
// from the new value (a byte holding 2 counts as different from both), and
// every change is told to the host while memoryMutex is held, in ascending
// address order. Broadcasts are written like any other request; the
// dispatcher discards their reply.
#include "handlers/handlers.h"

#include "framing/frame_fields.h"
#include "framing/frame_layout.h"
#include "framing/reply.h"
#include "handlers/handler_support.h"

#include <QMutexLocker>

#include <cstring>

namespace {

constexpr int CHARS_PER_BYTE = 2;

const QString &areaName()
{
    static const QString name = QString::fromLatin1("LB");
    return name;
}

// Kept out of storeCoil, so that the comparison, which is all an unchanged
// coil costs, is inlined into the loops.
void notifyChange(int address)
{
    _OnlyOneDataTypeDataChange(areaName(), address);
}

// With memoryMutex held.
inline void storeCoil(int address, unsigned char value)
{
    unsigned char &coil = driver.lbMemory[address];
    if (coil == value)
        return;
    coil = value;
    notifyChange(address);
}

// The eight LB bytes that hold the coils of each data byte's value: byte k
// is bit k.
struct CoilBytes {
    unsigned char of[256][COILS_PER_BYTE];
};

constexpr CoilBytes makeCoilBytes()
{
    CoilBytes table{};
    for (int data = 0; data < 256; ++data) {
        for (int k = 0; k < COILS_PER_BYTE; ++k)
            table.of[data][k] = static_cast<unsigned char>((data >> k) & 1);
    }
    return table;
}

constexpr CoilBytes COIL_BYTES = makeCoilBytes();

// With memoryMutex held. Eight coils of one data byte: when LB holds them
// all already, one comparison replaces eight, and nothing is stored or
// notified, as coil by coil.
void storeEightCoils(int address, int data)
{
    const unsigned char *wanted = COIL_BYTES.of[data];
    if (std::memcmp(driver.lbMemory + address, wanted, COILS_PER_BYTE) == 0)
        return;
    for (int k = 0; k < COILS_PER_BYTE; ++k)
        storeCoil(address + k, wanted[k]);
}

void writeSingleCoil(const QByteArray &frame)
{
    const int address = fieldWord(frame, POS_ADDRESS);
    const int value = fieldWord(frame, POS_VALUE);

    if (address > MAX_ADDRESS) {
        errorReturnFrame(FC_WRITE_SINGLE_COIL, EXC_ILLEGAL_DATA_ADDRESS);
        return;
    }
    // The reply is the request itself; one that frameData cannot hold is
    // refused before anything is stored.
    if (frame.size() > MAX_FRAME_DATA) {
        errorReturnFrame(FC_WRITE_SINGLE_COIL, EXC_ILLEGAL_DATA_VALUE);
        return;
    }
    if (!isAreaReady(driver.lbMemory)) {
        errorReturnFrame(FC_WRITE_SINGLE_COIL, EXC_SERVER_DEVICE_FAILURE);
        return;
    }
    // Deliberate: the value is checked under the lock, and the mutex is
    // released before the refusal is queued.
    driver.memoryMutex->lock();
    if (value != COIL_ON && value != COIL_OFF) {
        driver.memoryMutex->unlock();
        errorReturnFrame(FC_WRITE_SINGLE_COIL, EXC_ILLEGAL_DATA_VALUE);
        return;
    }
    storeCoil(address, value == COIL_ON ? 1 : 0);
    driver.memoryMutex->unlock();
    echoReturnFrame(reinterpret_cast<const unsigned char *>(frame.constData()), frame.size());
}

void writeMultipleCoils(const QByteArray &frame)
{
    const int station = fieldByte(frame, POS_STATION);
    const int start = fieldWord(frame, POS_ADDRESS);
    const int quantity = fieldWord(frame, POS_QUANTITY);

    if (!isRunInRange(start, quantity)) {
        errorReturnFrame(FC_WRITE_MULTIPLE_COILS, EXC_ILLEGAL_DATA_ADDRESS);
        return;
    }
    // Deliberate: the byte count field is never read; the frame's length
    // alone must match the quantity.
    if (frame.size() != WRITE_MULTIPLE_BASE_LENGTH + CHARS_PER_BYTE * coilByteCount(quantity)) {
        errorReturnFrame(FC_WRITE_MULTIPLE_COILS, EXC_ILLEGAL_DATA_VALUE);
        return;
    }
    if (!isAreaReady(driver.lbMemory)) {
        errorReturnFrame(FC_WRITE_MULTIPLE_COILS, EXC_SERVER_DEVICE_FAILURE);
        return;
    }
    {
        // One hold for all coils: other threads see none or all of them.
        QMutexLocker lock(driver.memoryMutex);
        // Coil start + 8j + k is bit k of data byte j; bits past the
        // quantity in the last byte are ignored.
        const char *characters = frame.constData();
        const int fullBytes = quantity / COILS_PER_BYTE;
        int position = POS_DATA;
        int address = start;
        for (int j = 0; j < fullBytes; ++j, position += CHARS_PER_BYTE, address += COILS_PER_BYTE)
            storeEightCoils(address, fieldByte(characters, position));
        if (address < start + quantity) {
            const int data = fieldByte(characters, position);
            for (int k = 0; address + k < start + quantity; ++k)
                storeCoil(address + k, COIL_BYTES.of[data][k]);
        }
    }
    queueRunReply(station, FC_WRITE_MULTIPLE_COILS, start, quantity);
}

}  // namespace

int writeCoil(QByteArray frame)
{
    switch (fieldByte(frame, POS_FUNCTION)) {
    case FC_WRITE_SINGLE_COIL:
        writeSingleCoil(frame);
        break;
    case FC_WRITE_MULTIPLE_COILS:
        writeMultipleCoils(frame);
        break;
    default:
        break;
    }
    return HANDLED;
}
