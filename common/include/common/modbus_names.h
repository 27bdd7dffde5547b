// The names of Modbus function and exception codes, in the words every
// program of ours shows them with: the poll tool's messages, the traces, the
// conformance run. Qt-free, so that any part may use them.
#ifndef MAS_COMMON_MODBUS_NAMES_H
#define MAS_COMMON_MODBUS_NAMES_H

#include "common/nodiscard.h"

// "illegal data address", ...; "unknown exception code" for a code the
// standard does not name.
MAS_NODISCARD const char *exceptionName(int code);

// "read holding registers", "write single coil", ...; "unknown function"
// for a code none of our programs speaks.
MAS_NODISCARD const char *functionName(int function);

#endif  // MAS_COMMON_MODBUS_NAMES_H
