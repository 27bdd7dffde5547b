"""A Modbus ASCII slave that misbehaves on request, for the master's failure
tests. It answers station 1 over TCP (a free port on 127.0.0.1) or on one
end of a pty pair, in a thread of the test's own process.

Each request is answered as `behaviour` says: a function that takes the
request frame (bytes, ":" to LF) and returns the bytes to send, None to stay
silent, CLOSE to close the connection without a word, or (bytes, CLOSE) to
send and then close. The replies are
built here from their bytes, with an LRC of this file's own.
"""

import os
import select
import socket
import threading

CLOSE = object()


def lrc(message):
    return (-sum(message)) & 0xFF


def frame(message, lrc_value=None):
    """":" + the message bytes as capital hex + the LRC + CR LF."""
    value = lrc(message) if lrc_value is None else lrc_value
    return b":" + message.hex().upper().encode() + f"{value:02X}".encode() + b"\r\n"


def request_bytes(request):
    """The message bytes of a request frame (LRC left off)."""
    return bytes.fromhex(request[1:-4].decode())


def read_reply(request, registers=(0x1234, 0xABCD, 0x0001, 0xFFFF)):
    """The good reply to a read of registers or bits, values from `registers`."""
    message = request_bytes(request)
    station, function = message[0], message[1]
    quantity = int.from_bytes(message[4:6], "big")
    if function in (1, 2):
        data = bytes([0x55] * ((quantity + 7) // 8))
    else:
        data = b"".join((registers[i % len(registers)]).to_bytes(2, "big") for i in range(quantity))
    return bytes([station, function, len(data)]) + data


class TestSlave:
    """Serves `behaviour` until stopped; `requests` lists what it received."""

    def __init__(self, test, behaviour, serial_path=None):
        self.behaviour = behaviour
        self.requests = []
        self._stop = threading.Event()
        self.port = None
        if serial_path is None:
            self._listener = socket.create_server(("127.0.0.1", 0))
            self._listener.settimeout(0.1)
            self.port = self._listener.getsockname()[1]
            target = self._serve_tcp
        else:
            self._fd = os.open(serial_path, os.O_RDWR | os.O_NOCTTY)
            target = self._serve_serial
        self._thread = threading.Thread(target=target, daemon=True)
        self._thread.start()
        test.addCleanup(self.stop)

    def stop(self):
        if self._stop.is_set():
            return
        self._stop.set()
        self._thread.join(timeout=5)
        if self.port is not None:
            self._listener.close()
        else:
            os.close(self._fd)

    def _answer(self, request, send):
        """Returns False when the connection is to be closed."""
        self.requests.append(request)
        reply = self.behaviour(request)
        if isinstance(reply, tuple):
            send(reply[0])
            return False
        if reply is CLOSE:
            return False
        if reply is not None:
            send(reply)
        return True

    def _serve_tcp(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(0.1)
                pending = b""
                while not self._stop.is_set():
                    try:
                        data = connection.recv(4096)
                    except socket.timeout:
                        continue
                    if not data:
                        break
                    pending += data
                    open_ = True
                    while b"\n" in pending and open_:
                        request, _, pending = pending.partition(b"\n")
                        open_ = self._answer(request + b"\n", connection.sendall)
                    if not open_:
                        break

    def _serve_serial(self):
        pending = b""
        while not self._stop.is_set():
            ready, _, _ = select.select([self._fd], [], [], 0.1)
            if not ready:
                continue
            pending += os.read(self._fd, 4096)
            while b"\n" in pending:
                request, _, pending = pending.partition(b"\n")
                self._answer(request + b"\n", lambda data: os.write(self._fd, data))
