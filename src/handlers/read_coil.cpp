// Function codes 1 and 2: a run of LB bits, packed eight to a byte with the
// lowest address in the lowest bit. There is no separate discrete-input area;
// both codes read LB.
#include "handlers/handlers.h"

#include "handlers/handler_support.h"
#include "handlers/packing.h"

int readCoil(const Request &request)
{
    const int start = request.start;
    const int quantity = request.quantity;
    return serveRead(request, DRIVER_MAX_READ_COILS, driver.lbMemory, coilByteCount(quantity),
                     [start, quantity](unsigned char *out) {
                         packCoils(driver.lbMemory + start, quantity, out);
                     });
}
