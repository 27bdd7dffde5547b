// Function codes 1 and 2: a run of LB bits, packed eight to a byte with the
// lowest address in the lowest bit. There is no separate discrete-input area;
// both codes read LB.
#include "handlers/handlers.h"

#include "framing/frame_fields.h"
#include "framing/frame_layout.h"
#include "framing/reply.h"
#include "handlers/handler_support.h"

#include <QMutexLocker>

#include <cstdint>
#include <cstring>

namespace {

// Eight LB bytes as one number, the lowest address in the lowest byte.
uint64_t eightCoils(const unsigned char *coil)
{
    uint64_t bytes;
    std::memcpy(&bytes, coil, sizeof bytes);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    return bytes;
}

// The reply byte of eight coils: the sum of LB byte k shifted left by k,
// modulo 256, as packBits below makes it, without a shift and an add per
// coil. First each pair of bytes becomes one 16-bit lane holding
// byte 2i + 2 * byte 2i+1 (at most 765). Multiplying by PAIR_SHIFTS then moves
// lane i to bit 56 + 2i of the product; the other partial products lie either
// above bit 63 or, all together, below 765 * 1.32 * 2^46 < 2^56, so nothing
// carries into the top byte, which is the sum modulo 256.
unsigned packEightCoils(const unsigned char *coil)
{
    constexpr uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFull;
    constexpr uint64_t ODD_BYTES = 0xFF00FF00FF00FF00ull;
    constexpr uint64_t PAIR_SHIFTS = (1ull << 56) | (1ull << 42) | (1ull << 28) | (1ull << 14);
    const uint64_t bytes = eightCoils(coil);
    const uint64_t pairs = (bytes & EVEN_BYTES) + ((bytes & ODD_BYTES) >> 7);
    return static_cast<unsigned>((pairs * PAIR_SHIFTS) >> 56);
}

// Deliberate: each LB byte enters with its whole value, shifted to its
// coil's bit, and what carries past bit 7 is dropped. Hosts that store only
// 0 and 1 get the plain bit packing.
unsigned packBits(const unsigned char *coil, int count)
{
    unsigned packed = 0;
    for (int k = 0; k < count; ++k)
        packed += static_cast<unsigned>(coil[k]) << k;
    return packed;
}

}  // namespace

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
        const int fullBytes = quantity / COILS_PER_BYTE;
#pragma GCC unroll 4
        for (int i = 0; i < fullBytes; ++i, coil += COILS_PER_BYTE)
            reply[READ_REPLY_HEADER_BYTES + i] = static_cast<unsigned char>(packEightCoils(coil));
        if (fullBytes < byteCount)
            reply[READ_REPLY_HEADER_BYTES + fullBytes] =
                static_cast<unsigned char>(packBits(coil, quantity - COILS_PER_BYTE * fullBytes));
    }
    dataReturnFrame(reply, READ_REPLY_HEADER_BYTES + byteCount);
    return HANDLED;
}
