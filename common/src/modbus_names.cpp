/*
 * Gives English names for Modbus exception and function codes, for use in messages. Both lookups
 * return string literals, so the result is never null and must not be freed, and a code outside
 * the list gets a fallback text.
 */
#include "common/modbus_names.h"

#include "common/frame_layout.h"

const char *exceptionName(int code)
{
    switch (code) {
    case EXC_ILLEGAL_FUNCTION:
        return "illegal function";
    case EXC_ILLEGAL_DATA_ADDRESS:
        return "illegal data address";
    case EXC_ILLEGAL_DATA_VALUE:
        return "illegal data value";
    case EXC_SERVER_DEVICE_FAILURE:
        return "server device failure";
    case EXC_ACKNOWLEDGE:
        return "acknowledge";
    case EXC_SERVER_DEVICE_BUSY:
        return "server device busy";
    // One code has two meanings, so the text gives both: the standard's and that of an ASCII
    // panel.
    case EXC_LRC_ERROR:
        return "memory parity error (a Modbus ASCII panel: the request's LRC was wrong)";
    case EXC_GATEWAY_PATH_UNAVAILABLE:
        return "gateway path unavailable";
    case EXC_GATEWAY_TARGET_FAILED:
        return "gateway target device failed to respond";
    default:
        return "unknown exception code";
    }
}

// Expects the plain function code. An exception reply carries it with the high bit set, such as
// 0x83, and that would come out as unknown.
const char *functionName(int function)
{
    switch (function) {
    case FC_READ_COILS:
        return "read coils";
    case FC_READ_DISCRETE_INPUTS:
        return "read discrete inputs";
    case FC_READ_HOLDING_REGISTERS:
        return "read holding registers";
    case FC_READ_INPUT_REGISTERS:
        return "read input registers";
    case FC_WRITE_SINGLE_COIL:
        return "write single coil";
    case FC_WRITE_SINGLE_REGISTER:
        return "write single register";
    case FC_WRITE_MULTIPLE_COILS:
        return "write multiple coils";
    case FC_WRITE_MULTIPLE_REGISTERS:
        return "write multiple registers";
    default:
        return "unknown function";
    }
}
