"""modbus-ascii-poll against a slave that floods it: whatever a slave sends
in answer to a request, the master keeps at most the longest reply and a
bounded excerpt of the rest, ends the poll with the status its README gives
that kind of failure, and stays under 16 MB resident, with --trace as well
(the trace shows the first bytes and says how many there were).

Command line: --poll PATH [--wrapper "qemu-arm -L /"] [--sanitized] and
unittest's own arguments; the peak is checked only for a native build
without sanitizers.
"""

import argparse
import os
import shlex
import socket
import subprocess
import sys
import threading
import time
import unittest

POLL = argparse.Namespace(program=None, wrapper=[], sanitized=False)

# Exit statuses (tools/poll/src/poll_status.h).
TIMEOUT, TRUNCATED, MALFORMED, LINE_LOST = 5, 9, 10, 12

MIB = 1024 * 1024
FLOOD_BYTES = 50 * MIB
PEAK_LIMIT_KB = 16 * 1024
# A trace line of a flood shows an excerpt, not the flood: the whole
# output stays far below it.
OUTPUT_LIMIT = 64 * 1024


class FloodingSlave(threading.Thread):
    """Takes one connection, reads the request, then sends `pattern` over and
    over: `total` bytes and then closes, or (total None) until the master
    goes away."""

    def __init__(self, test, pattern, total, prefix=b"", every=None):
        """every: seconds between bytes, for a slave that sends its
        pattern one byte at a time."""
        super().__init__(daemon=True)
        self.pattern, self.total, self.prefix, self.every = pattern, total, prefix, every
        self.sent = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.start()
        test.addCleanup(self.finish)

    def run(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            request = b""
            while not request.endswith(b"\n"):
                data = connection.recv(4096)
                if not data:
                    return
                request += data
            chunk = self.pattern * max(1, (64 * 1024) // len(self.pattern))
            if self.every is not None:
                chunk = self.pattern[:1]
            try:
                connection.sendall(self.prefix)
                self.sent = len(self.prefix)
                if self.every is not None:
                    for byte in self.pattern:
                        time.sleep(self.every)
                        connection.sendall(bytes([byte]))
                        self.sent += 1
                    return
                while self.total is None or self.sent < self.total:
                    piece = chunk if self.total is None else chunk[: self.total - self.sent]
                    connection.sendall(piece)
                    self.sent += len(piece)
            except OSError:
                return  # the master closed the connection

    def finish(self):
        self.listener.close()
        self.join(timeout=10)


class BoundedReader(threading.Thread):
    """Reads a stream to its end, keeping its first OUTPUT_LIMIT bytes and counting the rest."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream, self.head, self.size = stream, b"", 0
        self.start()

    def run(self):
        while True:
            data = self.stream.read(64 * 1024)
            if not data:
                return
            self.size += len(data)
            if len(self.head) < OUTPUT_LIMIT:
                self.head += data[: OUTPUT_LIMIT - len(self.head)]


# Runs a program and writes the most it was resident (kB) to a descriptor.
# The figure comes from wait4 in a small process of its own: a process
# started by the test's own would carry the test's peak into its figure
# (the kernel keeps a process's peak across exec).
PEAK_OF = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
os.write(int(sys.argv[1]), str(usage.ru_maxrss).encode())
sys.exit(os.waitstatus_to_exitcode(status))
"""


def poll_measured(*args):
    """Runs the master to its end; returns (status, stdout, stderr, peak RSS in kB, output bytes)."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([sys.executable, "-S", "-c", PEAK_OF, str(write_end)] + POLL.wrapper
                               + [POLL.program] + [str(a) for a in args], pass_fds=(write_end,),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(write_end)
    out, err = BoundedReader(process.stdout), BoundedReader(process.stderr)
    try:
        process.wait(timeout=120)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
    finally:
        out.join(10)
        err.join(10)
        process.stdout.close()
        process.stderr.close()
        with os.fdopen(read_end, "rb") as peak:
            figure = peak.read()
    return (process.returncode, out.head.decode("latin-1"), err.head.decode("latin-1"),
            int(figure or 0), out.size + err.size)


class Flood(unittest.TestCase):
    """Each flood, with and without --trace: the status and message of the
    poll, the peak resident size, and the size of what it printed."""

    # (what, pattern, bytes sent (None: until the master leaves), prefix,
    #  status, message)
    FLOODS = [
        ("50 MB without ':'", b"0123456789abcdefghij", FLOOD_BYTES, b"", LINE_LOST,
         f"the connection closed before station 1 replied (only {FLOOD_BYTES} bytes outside a frame: "
         '"0123456789abcdefghij0123'),
        ("50 MB of CR LF", b"\r\n", FLOOD_BYTES, b"", LINE_LOST,
         f"the connection closed before station 1 replied (only {FLOOD_BYTES} bytes outside a frame: "
         '"\\r\\n\\r\\n'),
        ("50 MB of frame starts", b":0103", FLOOD_BYTES, b"", TRUNCATED,
         'reply cut short: 5 characters ":0103", then the connection closed'),
        ("endless noise", b"x", None, b"", TIMEOUT, "no reply from station 1 within 2 s (only "),
        ("endless hex", b"0", None, b":", MALFORMED,
         'malformed reply: 1100 characters and no CR LF: ":000000'),
    ]

    def test_floods(self):
        for what, pattern, total, prefix, status, message in self.FLOODS:
            for trace in (False, True):
                with self.subTest(what, trace=trace):
                    slave = FloodingSlave(self, pattern, total, prefix)
                    args = ["-a", 1, "-t", 4, "-r", 1, "-c", 2, "-1", "-o", 2 if total is None else 60]
                    if trace:
                        args.append("--trace")
                    got, out, err, peak_kb, printed = poll_measured(*args, f"127.0.0.1:{slave.port}")
                    slave.finish()
                    detail = f"\n--- stdout\n{out[:2000]}\n--- stderr\n{err[:2000]}"
                    self.assertEqual(status, got, detail)
                    self.assertIn(message, err, detail)
                    if total is not None:
                        self.assertEqual(total, slave.sent)
                    if not POLL.sanitized and not POLL.wrapper:
                        self.assertLess(peak_kb, PEAK_LIMIT_KB, f"peak resident {peak_kb} kB{detail}")
                    self.assertLess(printed, OUTPUT_LIMIT, detail)
                    print(f"{what}{' --trace' if trace else ''}: peak {peak_kb} kB, "
                          f"{printed} bytes printed", file=sys.stderr)
                    if trace:
                        # The trace names the size of what arrived, and shows its start.
                        self.assertRegex(out, r'rx "[^"]{100,}" \(\d+ bytes in all, the first \d+ shown\)')


class StillArriving(unittest.TestCase):
    """A wait that ends while bytes keep coming says what came, never that
    nothing did: a flood of frame starts, and a reply sent at one byte a
    second, each cut short by the timeout."""

    CASES = [
        ("endless frame starts", dict(pattern=b":", total=None), 2,
         r'reply cut short: 1 characters ":", the end of \d{1,3}(,\d{3})+ bytes with no frame in '
         r"2 s \(the last 0\.\d s before the end\)"),
        ("a reply at one byte a second",
         dict(pattern=b":010302002AD0\r\n", total=15, every=1.0), 3.5,
         r'reply cut short: \d characters ":01[0-9]*", the end of \d bytes with no frame in 3\.5 s '
         r"\(the last 0\.\d s before the end\)"),
    ]

    def test_bytes_that_keep_coming_are_said(self):
        for what, slave_args, timeout, message in self.CASES:
            with self.subTest(what):
                slave = FloodingSlave(self, **slave_args)
                got, out, err, _, _ = poll_measured("-a", 1, "-t", 4, "-r", 1, "-c", 2, "-1",
                                                    "-o", timeout, f"127.0.0.1:{slave.port}")
                slave.finish()
                self.assertEqual(TRUNCATED, got, err)
                self.assertRegex(err, message)
                self.assertNotIn("nothing", err)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--wrapper", default="")
    # A sanitizer's allocator keeps freed memory aside: the peak says nothing then.
    parser.add_argument("--sanitized", action="store_true")
    known, rest = parser.parse_known_args()
    POLL.program = known.poll
    POLL.sanitized = known.sanitized
    POLL.wrapper = shlex.split(known.wrapper.replace(";", " "))
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
