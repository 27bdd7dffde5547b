"""An independent Modbus ASCII slave for the end-to-end tests: Debian's
pymodbus serving station 1 with its ASCII framer, over TCP or on a serial
device (one end of a pty pair).

  pymodbus_slave.py tcp [SIZE]           listens on 127.0.0.1, a free port
  pymodbus_slave.py serial PATH [SIZE]   serves the device PATH

Prints "ready PORT" (or "ready") once it serves. Its tables start as
TABLES below, addresses from 0 (zero_mode), SIZE entries each (default
200). Station 0 is taken as the broadcast address, as a serial slave must.
"""

import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusAsciiFramer

def tables(size):
    return {
        "co": [i % 3 == 0 for i in range(size)],          # coils 0, 3, 6, ... on
        "di": [i % 2 == 1 for i in range(size)],          # inputs 1, 3, 5, ... on
        "hr": [(100 + i) & 0xFFFF for i in range(size)],  # register i holds 100 + i
        "ir": [(1000 + i) & 0xFFFF for i in range(size)],
    }


def context(size):
    blocks = {name: ModbusSequentialDataBlock(0, values) for name, values in tables(size).items()}
    store = ModbusSlaveContext(zero_mode=True, **blocks)
    return ModbusServerContext(slaves={1: store}, single=False)


async def serve_tcp(size):
    server = ModbusTcpServer(context(size), ModbusAsciiFramer, address=("127.0.0.1", 0),
                             ignore_missing_slaves=True, broadcast_enable=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print(f"ready {server.server.sockets[0].getsockname()[1]}", flush=True)
    await task


async def serve_serial(path, size):
    # A pty takes no parity or 7 data bits; the bytes pass all the same.
    server = ModbusSerialServer(context(size), framer=ModbusAsciiFramer, port=path, baudrate=9600,
                                bytesize=8, parity="N", stopbits=1, ignore_missing_slaves=True,
                                broadcast_enable=True)
    await server.start()
    print("ready", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1:2] == ["tcp"] and len(sys.argv) <= 3:
        asyncio.run(serve_tcp(int((sys.argv[2:] or [200])[0])))
    elif sys.argv[1:2] == ["serial"] and len(sys.argv) in (3, 4):
        asyncio.run(serve_serial(sys.argv[2], int((sys.argv[3:] or [200])[0])))
    else:
        sys.exit(__doc__)
