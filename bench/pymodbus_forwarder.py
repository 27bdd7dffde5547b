"""The gateway's peer in scripts/bench-gateway: Debian's pymodbus as a Modbus
TCP to Modbus ASCII forwarder, made the way pymodbus makes one. A
ModbusTcpServer (StartTcpServer) serves a datastore context that forwards
every read and write to a Modbus ASCII client of pymodbus's own
(ModbusTcpClient with the ASCII framer) connected to the upstream slave.
pymodbus's RemoteSlaveContext does the same for reads, but in this version
forwards no write (its setValues is empty), so the context is written here,
with one call upstream per request.

  /usr/bin/python3 bench/pymodbus_forwarder.py --listen PORT --upstream HOST:PORT [--unit 1]

Prints "listening on tcp 127.0.0.1:PORT" once the server has its port.
"""

import argparse
import asyncio
import logging

from pymodbus.client import ModbusTcpClient
from pymodbus.datastore import ModbusServerContext
from pymodbus.interfaces import IModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.transaction import ModbusAsciiFramer


class ForwardingContext(IModbusSlaveContext):
    """Every request's values read from or written to the upstream slave."""

    def __init__(self, client, unit):
        self.client = client
        self.unit = unit

    def reset(self):
        pass

    def validate(self, fx, address, count=1):  # noqa: N802 (pymodbus's names)
        return True

    def getValues(self, fx, address, count=1):  # noqa: N802
        read = {1: self.client.read_coils, 2: self.client.read_discrete_inputs,
                3: self.client.read_holding_registers, 4: self.client.read_input_registers}[fx]
        reply = read(address, count, slave=self.unit)
        if reply.isError():
            raise IOError(str(reply))
        return reply.bits[:count] if fx in (1, 2) else reply.registers

    def setValues(self, fx, address, values):  # noqa: N802
        if fx in (5, 15):
            reply = self.client.write_coils(address, values, slave=self.unit)
        else:
            reply = self.client.write_registers(address, values, slave=self.unit)
        if reply.isError():
            raise IOError(str(reply))


async def serve(options):
    host, port = options.upstream.rsplit(":", 1)
    client = ModbusTcpClient(host, port=int(port), framer=ModbusAsciiFramer, timeout=2)
    if not client.connect():
        raise SystemExit(f"cannot connect to {options.upstream}")
    context = ModbusServerContext(slaves=ForwardingContext(client, options.unit), single=True)
    server = ModbusTcpServer(context, address=("127.0.0.1", options.listen))
    task = asyncio.ensure_future(server.serve_forever())
    while server.server is None:
        await asyncio.sleep(0.01)
    print(f"listening on tcp 127.0.0.1:{options.listen}", flush=True)
    await task


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--unit", type=int, default=1)
    options = parser.parse_args()
    logging.disable(logging.CRITICAL)
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
