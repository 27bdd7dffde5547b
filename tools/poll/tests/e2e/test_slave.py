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


class DriverModel:
    """A slave that answers as the panel's driver must, written from
    docs/behaviour.md alone (its station, LB and LW, the order of its checks,
    its echoes and exception codes), to be handed to TestSlave as its
    behaviour. `fault` names one way to misbehave (FAULTS), or None.
    """

    FAULTS = {
        "wrong-echo": "rebuilds the echo of functions 5 and 6 from the bytes, in capitals",
        "answers-other-station": "serves frames for any station",
        "ignores-broadcast": "does not carry out broadcast writes",
        "answers-broadcast": "replies to broadcast writes",
        "wrong-exception-code": "answers a quantity beyond its limit with exception 2, not 3",
        "uppercase-only": "decodes lowercase hex digits as 0",
        "quantity-limit-125": "refuses reads of more than 125 registers (2,000 coils)",
        "no-exception-8": "stays silent on a wrong LRC",
        "address-limit-59998": "refuses address 59,999, its last address being 59,998",
        "lowercase-replies": "writes its replies with lowercase digits",
        "stops-after-bad-lrc": "answers nothing more after a frame with a wrong LRC",
        "reads-byte-count": "refuses writes whose byte count field disagrees with the quantity",
        "zeroes-inputs": "answers functions 2 and 4 with zeros for data",
        "sets-padding": "sets the unused bits of the last data byte of functions 1 and 2",
        "accepts-short-frames": "takes frames from 10 characters on",
        "accepts-lf-only": "takes a frame that ends in LF without CR",
        "answers-refused-broadcast": "answers a broadcast it refuses with its exception reply",
        "ignores-write-length": "carries out functions 15 and 16 whatever the frame's length",
        "length-before-address": "checks the length of functions 15 and 16 before their range",
        "writes-run-to-60000": "lets runs of functions 15 and 16 reach address 60,000",
        "refuses-fc5-extra": "refuses function 5 with characters beyond its 17",
        "drops-odd-hex": "drops frames with an odd count of hex characters",
    }

    LAST = 60000  # single writes reach it; a run of addresses ends before it

    def __init__(self, station=1, fault=None):
        assert fault is None or fault in self.FAULTS, fault
        self.station = station
        self.fault = fault
        self.lb = bytearray(self.LAST + 1)
        self.lw = [0] * (self.LAST + 1)
        self.stuck = False

    def digit(self, c):
        if self.fault == "uppercase-only" and chr(c) in "abcdef":
            return 0
        return int(chr(c), 16)

    def encode(self, message):
        text = frame(bytes(message))
        return text.lower() if self.fault == "lowercase-replies" else text

    def exception(self, function, code):
        return self.encode([self.station, function | 0x80, code])

    def __call__(self, request):
        start = request.rfind(b":")
        if start < 0:
            return None
        text = request[start:]
        if self.fault == "accepts-lf-only" and not text.endswith(b"\r\n"):
            text = text[:-1] + b"\r\n"
        shortest = 10 if self.fault == "accepts-short-frames" else 17
        if len(text) < shortest or not text.endswith(b"\r\n") or self.stuck:
            return None
        if self.fault == "drops-odd-hex" and len(text) % 2 == 0:
            return None
        n = (len(text) - 5) // 2
        message = bytes(16 * self.digit(text[1 + 2 * i]) + self.digit(text[2 + 2 * i]) for i in range(n))
        station, function = message[0], message[1]
        broadcast = station == 0
        if station != self.station and not broadcast and self.fault != "answers-other-station":
            return None
        if text[-4:-2] != f"{lrc(message):02X}".encode():
            if self.fault == "stops-after-bad-lrc":
                self.stuck = True
            if broadcast or self.fault in ("no-exception-8", "stops-after-bad-lrc"):
                return None
            return self.exception(function, 8)
        if broadcast:
            if function in (5, 6, 15, 16) and self.fault != "ignores-broadcast":
                reply = self.serve(text, message)
                refused = len(reply) == 11 and reply[3] in b"89"
                if self.fault == "answers-broadcast" or (refused and self.fault == "answers-refused-broadcast"):
                    return reply
                return None
            return None
        return self.serve(text, message)

    def serve(self, text, message):
        function = message[1]
        if function not in (1, 2, 3, 4, 5, 6, 15, 16):
            return self.exception(function, 1)
        address = int.from_bytes(message[2:4], "big")
        field = int.from_bytes(message[4:6], "big")
        last_run = self.LAST - (1 if self.fault == "address-limit-59998" else 0)
        if function in (5, 6):
            if address > self.LAST:
                return self.exception(function, 2)
            if function == 5:
                if field not in (0xFF00, 0x0000) or (self.fault == "refuses-fc5-extra" and len(text) != 17):
                    return self.exception(function, 3)
                self.lb[address] = 1 if field == 0xFF00 else 0
            else:
                self.lw[address] = field
            if self.fault == "wrong-echo":
                return self.encode(message[:6])
            return text
        data_bytes = 2 * field if function == 16 else (field + 7) // 8
        length_right = len(text) == 19 + 2 * data_bytes or self.fault == "ignores-write-length"
        if function in (15, 16) and self.fault == "length-before-address" and not length_right:
            return self.exception(function, 3)
        if function in (15, 16) and self.fault == "writes-run-to-60000":
            last_run += 1
        if address > self.LAST or address + field > last_run:
            return self.exception(function, 2)
        too_many = 3 if self.fault != "wrong-exception-code" else 2
        if function in (1, 2, 3, 4):
            words = function in (3, 4)
            limit = (125 if words else 2000) if self.fault == "quantity-limit-125" else (127 if words else 2040)
            if field > limit:
                return self.exception(function, too_many)
            if words:
                data = b"".join(self.lw[address + i].to_bytes(2, "big") for i in range(field))
            else:
                data = bytes(sum(self.lb[address + 8 * j + k] << k for k in range(min(8, field - 8 * j)))
                             for j in range((field + 7) // 8))
            if self.fault == "zeroes-inputs" and function in (2, 4):
                data = bytes(len(data))
            if self.fault == "sets-padding" and not words and field % 8:
                data = data[:-1] + bytes([data[-1] | (0xFF << field % 8) & 0xFF])
            return self.encode(bytes([self.station, function, len(data)]) + data)
        if not length_right:
            return self.exception(function, 3)
        if self.fault == "reads-byte-count" and message[6] != data_bytes:
            return self.exception(function, 3)
        data = message[7:7 + data_bytes].ljust(data_bytes, b"\0")
        for i in range(field):
            if function == 16:
                self.lw[address + i] = int.from_bytes(data[2 * i:2 * i + 2], "big")
            else:
                self.lb[address + i] = (data[i // 8] >> (i % 8)) & 1
        return self.encode(message[:6])
