// Function codes 3 and 4: a run of LW words, answered high byte first. There
// is no separate input-register area; both codes read LW.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"
#include "handlers/packing.h"

int readRegister(const Request &request)
{
    const int start = request.start;
    const int quantity = request.quantity;
    return serveRead(request, DRIVER_MAX_READ_REGISTERS, driver.lwMemory, 2 * quantity,
                     [start, quantity](unsigned char *out) {
                         copyWordsHighByteFirst(driver.lwMemory + 2 * start, quantity, out);
                     });
}
