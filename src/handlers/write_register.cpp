// Function codes 6 and 16: one word, or a run of words, written into LW. A
// word is stored only when its value changes, and every change is told to the
// host while memoryMutex is held, in ascending address order. Broadcasts are
// written like any other request; the dispatcher discards their reply.
#include "handlers/handlers.h"

#include "framing/frame_fields.h"
#include "framing/frame_layout.h"
#include "framing/reply.h"
#include "handlers/handler_support.h"

#include <QMutexLocker>

namespace {

constexpr int CHARS_PER_WORD = 4;

const QString &areaName()
{
    static const QString name = QString::fromLatin1("LW");
    return name;
}

// Kept out of storeWord, so that the comparison, which is all an unchanged
// word costs, is inlined into the loop.
void notifyChange(int address)
{
    _OnlyOneDataTypeDataChange(areaName(), address);
}

// With memoryMutex held. LW holds each word low byte first.
inline void storeWord(int address, int high, int low)
{
    unsigned char *word = driver.lwMemory + 2 * address;
    if (word[0] == low && word[1] == high)
        return;
    word[0] = static_cast<unsigned char>(low);
    word[1] = static_cast<unsigned char>(high);
    notifyChange(address);
}

void writeSingleRegister(const QByteArray &frame)
{
    const int address = fieldWord(frame, POS_ADDRESS);
    const int high = fieldByte(frame, POS_VALUE);
    const int low = fieldByte(frame, POS_VALUE + 2);

    if (address > MAX_ADDRESS) {
        errorReturnFrame(FC_WRITE_SINGLE_REGISTER, EXC_ILLEGAL_DATA_ADDRESS);
        return;
    }
    // The reply is the request itself; one that frameData cannot hold is
    // refused before anything is stored.
    if (frame.size() > MAX_FRAME_DATA) {
        errorReturnFrame(FC_WRITE_SINGLE_REGISTER, EXC_ILLEGAL_DATA_VALUE);
        return;
    }
    if (!isAreaReady(driver.lwMemory)) {
        errorReturnFrame(FC_WRITE_SINGLE_REGISTER, EXC_SERVER_DEVICE_FAILURE);
        return;
    }
    {
        QMutexLocker lock(driver.memoryMutex);
        storeWord(address, high, low);
    }
    echoReturnFrame(reinterpret_cast<const unsigned char *>(frame.constData()), frame.size());
}

void writeMultipleRegisters(const QByteArray &frame)
{
    const int station = fieldByte(frame, POS_STATION);
    const int start = fieldWord(frame, POS_ADDRESS);
    const int quantity = fieldWord(frame, POS_QUANTITY);

    if (!isRunInRange(start, quantity)) {
        errorReturnFrame(FC_WRITE_MULTIPLE_REGISTERS, EXC_ILLEGAL_DATA_ADDRESS);
        return;
    }
    // Deliberate: the byte count field is never read; the frame's length
    // alone must match the quantity.
    if (frame.size() != WRITE_MULTIPLE_BASE_LENGTH + CHARS_PER_WORD * quantity) {
        errorReturnFrame(FC_WRITE_MULTIPLE_REGISTERS, EXC_ILLEGAL_DATA_VALUE);
        return;
    }
    if (!isAreaReady(driver.lwMemory)) {
        errorReturnFrame(FC_WRITE_MULTIPLE_REGISTERS, EXC_SERVER_DEVICE_FAILURE);
        return;
    }
    {
        // One hold for all words: other threads see none or all of them.
        QMutexLocker lock(driver.memoryMutex);
        const char *characters = frame.constData();
        int position = POS_DATA;
        for (int i = 0; i < quantity; ++i, position += CHARS_PER_WORD)
            storeWord(start + i, fieldByte(characters, position),
                      fieldByte(characters, position + 2));
    }
    queueRunReply(station, FC_WRITE_MULTIPLE_REGISTERS, start, quantity);
}

}  // namespace

int writeRegister(QByteArray frame)
{
    switch (fieldByte(frame, POS_FUNCTION)) {
    case FC_WRITE_SINGLE_REGISTER:
        writeSingleRegister(frame);
        break;
    case FC_WRITE_MULTIPLE_REGISTERS:
        writeMultipleRegisters(frame);
        break;
    default:
        break;
    }
    return HANDLED;
}
