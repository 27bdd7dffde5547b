// What the four handlers share: the served address range, the request sizes
// they serve, and the checks every handler makes in the same order before it
// takes memoryMutex:
//   1. the address range (exception code 2),
//   2. the request's size or length (exception code 3),
//   3. the host's area and mutex are there (exception code 4).
// A refused request never locks, reads or writes anything.
#ifndef MODBUS_ASCII_SLAVE_HANDLER_SUPPORT_H
#define MODBUS_ASCII_SLAVE_HANDLER_SUPPORT_H

#include "framing/reply.h"
#include "modbus_ascii_slave.h"

constexpr int HANDLED = 1;

// Single writes reach address 60,000; every run of addresses ends at 59,999.
constexpr int MAX_ADDRESS = 60000;

// The byte count of a read reply is one byte: it can state 127 words
// (254 bytes) or 2,040 coils (255 bytes). Larger reads are refused.
constexpr int MAX_READ_REGISTERS = 127;
constexpr int MAX_READ_COILS = 2040;

constexpr int COIL_ON = 0xFF00;
constexpr int COIL_OFF = 0x0000;

// start and quantity are 16-bit fields, so their sum cannot overflow an int.
[[nodiscard]] inline bool isRunInRange(int start, int quantity)
{
    return start <= MAX_ADDRESS && start + quantity <= MAX_ADDRESS;
}

// Before intf_initProperty, or after one that passed null pointers, there is
// nothing to serve a request from.
[[nodiscard]] inline bool isAreaReady(const unsigned char *area)
{
    return area != nullptr && driver.memoryMutex != nullptr;
}

// Coils travel eight to a data byte, the lowest address in the lowest bit.
constexpr int COILS_PER_BYTE = 8;

[[nodiscard]] constexpr int coilByteCount(int quantity)
{
    return (quantity + COILS_PER_BYTE - 1) / COILS_PER_BYTE;
}

// The six-byte reply of function codes 15 and 16: station, function code,
// start address and quantity as decoded from the request.
inline void queueRunReply(int station, int functionCode, int start, int quantity)
{
    const unsigned char reply[6] = {
        static_cast<unsigned char>(station),
        static_cast<unsigned char>(functionCode),
        static_cast<unsigned char>(start >> 8),
        static_cast<unsigned char>(start & 0xFF),
        static_cast<unsigned char>(quantity >> 8),
        static_cast<unsigned char>(quantity & 0xFF),
    };
    dataReturnFrame(reply, 6);
}

#endif  // MODBUS_ASCII_SLAVE_HANDLER_SUPPORT_H
