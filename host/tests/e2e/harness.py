"""Runs modbus-ascii-panel for the end-to-end tests and cleans up after it.

Every process a test starts is registered here and killed when the test ends,
when the suite ends, and on any failure in between. The program's output is
read all the time by a thread, so that a chatty --trace never blocks it.

Command line of a suite: --program PATH [--driver PATH] [--wrapper "CMD ..."]
[--project-version X.Y.Z] [--sanitized] followed by unittest's own arguments.
"""

import argparse
import atexit
import importlib
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

CONFIG = argparse.Namespace(program=None, driver=None, wrapper=[], version=None, sanitized=False)
_processes = []


def configure():
    """Takes the harness's arguments off sys.argv; returns unittest's."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--project-version")
    # A sanitizer's allocator keeps freed memory aside: the program's memory
    # says nothing then.
    parser.add_argument("--sanitized", action="store_true")
    known, rest = parser.parse_known_args()
    CONFIG.sanitized = known.sanitized
    CONFIG.version = known.project_version
    CONFIG.program = known.program
    CONFIG.driver = known.driver
    CONFIG.wrapper = shlex.split(known.wrapper.replace(";", " "))
    return [sys.argv[0]] + rest


def main():
    argv = configure()
    try:
        importlib.import_module("pymodbus")
    except ImportError as error:
        sys.exit(f"{sys.executable} cannot import pymodbus ({error}); "
                 "install Debian's python3-pymodbus and run the tests with /usr/bin/python3")
    unittest.main(argv=argv)


def _kill(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


@atexit.register
def _kill_all():
    for process in _processes:
        _kill(process)


def start_process(command, **kwargs):
    """Starts a helper (socat, ...) in its own process group, killed at the end."""
    process = subprocess.Popen(command, start_new_session=True, **kwargs)
    _processes.append(process)
    return process


_unprivileged_copy = None


def _unprivileged_command():
    """The command that starts the program as a user for whom a folder's
    permissions hold: root writes into a read-only folder all the same. As
    root, that is nobody, on a copy of the program and the driver in a folder
    that nobody can read (the build folder may be out of its reach)."""
    global _unprivileged_copy
    if os.geteuid() != 0:
        return CONFIG.wrapper + [CONFIG.program]
    if _unprivileged_copy is None:
        folder = tempfile.mkdtemp(prefix="mas-program-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        driver = CONFIG.driver or os.path.join(os.path.dirname(CONFIG.program),
                                               "libmodbus_ascii_slave.so.1")
        shutil.copy(CONFIG.program, folder)
        shutil.copy(driver, os.path.join(folder, "libmodbus_ascii_slave.so.1"))
        _unprivileged_copy = os.path.join(folder, os.path.basename(CONFIG.program))
    return (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            + CONFIG.wrapper + [_unprivileged_copy])


class Panel:
    """One running modbus-ascii-panel; with unprivileged=True as a user that
    folder permissions bind (see _unprivileged_command); prefix runs it
    through another program (prlimit)."""

    LISTENING = re.compile(r"listening on tcp (\S+):(\d+)")

    def __init__(self, test, *args, driver=None, wait_ready=True, unprivileged=False,
                 program=None, ready_timeout=20, env=None, prefix=()):
        if program:
            command = [program]
        elif unprivileged:
            command = _unprivileged_command()
        else:
            command = CONFIG.wrapper + [CONFIG.program]
        if driver is not None:
            command += ["--driver", driver]
        command += [str(a) for a in args]
        # A program that runs it, such as prlimit with its limits.
        command = list(prefix) + command
        self.command = command
        self.process = start_process(command, stdin=subprocess.DEVNULL, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(_kill, self.process)
        self._out = []
        self._err = []
        self._changed = threading.Condition()
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self._out), daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self._err), daemon=True),
        ]
        for reader in self._readers:
            reader.start()
        self.port = None
        if wait_ready:
            self.wait_ready(ready_timeout)

    def _read(self, stream, lines):
        for raw in iter(stream.readline, b""):
            with self._changed:
                lines.append(raw.decode("latin-1").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_ready(self, timeout=20):
        """Waits for the start-up lines, which end in "ready:"; the port is
        the first one listened on."""
        self.wait_for(r"ready: ", timeout)
        match = self.LISTENING.search(self.output)
        if match:
            self.port = int(match.group(2))

    @property
    def output(self):
        with self._changed:
            return "\n".join(self._out)

    @property
    def errors(self):
        with self._changed:
            return "\n".join(self._err)

    def wait_for(self, pattern, timeout=10, start=0):
        """Waits for an output line (from line `start` on) matching pattern."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self._out[start:]:
                    match = regex.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._alive_readers()):
                    raise AssertionError(
                        f"no output line matching {pattern!r} within {timeout} s from "
                        f"{self.command}\n--- stdout:\n" + "\n".join(self._out)
                        + "\n--- stderr:\n" + "\n".join(self._err))
                self._changed.wait(min(left, 0.1))

    def _alive_readers(self):
        return any(reader.is_alive() for reader in self._readers)

    def line_count(self):
        with self._changed:
            return len(self._out)

    def counters(self, timeout=10):
        """Asks for the counters with SIGUSR1 and returns them as a dict."""
        start = self.line_count()
        self.process.send_signal(signal.SIGUSR1)
        self.wait_for(r"partial frames dropped", timeout, start)
        return parse_counters(self.output.splitlines()[start:])

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Stops the panel with sig and returns its exit status."""
        self.process.send_signal(sig)
        status = self.process.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout=5)
        return status

    def finished(self, timeout=20):
        """Waits for a panel that ends by itself; returns its exit status."""
        status = self.process.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout=5)
        return status


COUNTER_LINE = re.compile(r"^\s+([a-zA-Z ]+?)\s+(\d+)(?: \((.*)\))?$")
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")


def without_timestamp(line):
    """The line as printed after its time stamp, which every line carries."""
    match = TIMESTAMP.match(line)
    assert match, f"no time stamp on {line!r}"
    return line[match.end():]


def parse_counters(lines):
    """The last counters block in lines, as {name: value}, with the exception
    codes as {"exception code N": value}."""
    counters = {}
    for stamped in lines:
        line = without_timestamp(stamped)
        if line == "counters" or line.endswith(" counters"):
            counters = {}
            continue
        match = COUNTER_LINE.match(line)
        if not match:
            continue
        counters[match.group(1)] = int(match.group(2))
        if match.group(3):
            for part in match.group(3).split(", "):
                code, value = re.match(r"code (\d+): (\d+)", part).groups()
                counters[f"exception code {code}"] = int(value)
    return counters


def lrc(message_hex):
    """The Modbus ASCII LRC of the message's bytes, as two capital characters."""
    data = bytes.fromhex(message_hex)
    return f"{(-sum(data)) & 0xFF:02X}"


def frame(message_hex):
    """A complete request frame for the given message characters."""
    return f":{message_hex}{lrc(message_hex)}\r\n".encode("ascii")


class RawClient:
    """A plain TCP connection that sends bytes as told and reads replies."""

    def __init__(self, test, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        test.addCleanup(self.sock.close)
        self._pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, timeout=5):
        """The next reply frame, up to and including LF; None if none comes."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        return line + b"\n"

    def closed_by_peer(self, timeout=5):
        """True when the server closes this connection within timeout."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True


# Growth of the resident set allowed while clients misbehave: what the
# connections and the output queues may hold (host/README.md, "Limits"),
# with room for the allocator. Without those bounds it grows by tens of
# megabytes within these tests, and by gigabytes in a minute.
RSS_GROWTH_BOUND_KB = 8 * 1024


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def free_port():
    """A port that nobody listens on right now (for tests that need one
    before the program starts; the program itself takes port 0)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_words_frame(start, values, station=1):
    """A request that writes values into LW from start (function code 16)."""
    return frame(f"{station:02X}10{start:04X}{len(values):04X}{2 * len(values):02X}"
                 + "".join(f"{v:04X}" for v in values))


def counter_words(n):
    """A counter as three words that only a whole write makes consistent."""
    return [n >> 16, n & 0xFFFF, (n ^ 0xA5A5) & 0xFFFF]


def read_counter(test, panel):
    """The counter that CounterWriter keeps in LW 0 to 2 (0 before any write);
    fails the test when the three words are not from one write."""
    client = RawClient(test, panel.port)
    client.send(frame("010300000003"))
    reply = client.reply()
    test.assertIsNotNone(reply, "no reply to the read of LW 0 to 2")
    words = [int(reply[7 + 4 * i:11 + 4 * i], 16) for i in range(3)]
    if words == [0, 0, 0]:
        return 0
    test.assertEqual(words[2], (((words[0] << 16) | words[1]) ^ 0xA5A5) & 0xFFFF,
                     f"LW 0 to 2 hold {words}: not one write's values")
    return (words[0] << 16) | words[1]


class CounterWriter(threading.Thread):
    """A TCP master under load: writes first, first + 1, ... into LW 0 to 2
    as fast as the panel answers, and notes when each write was answered.
    It ends when stopped, when the panel closes or is killed, or when an
    answer takes longer than `timeout`; `failure` then says which."""

    def __init__(self, port, first=1, timeout=5):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.next = first
        self.acknowledged = []  # (time.monotonic(), n)
        self.failure = None
        self.stop = False

    def run(self):
        pending = b""
        try:
            while not self.stop:
                n = self.next
                self.sock.sendall(write_words_frame(0, counter_words(n)))
                while b"\n" not in pending:
                    chunk = self.sock.recv(4096)
                    if not chunk:
                        self.failure = "the panel closed the connection"
                        return
                    pending += chunk
                _, _, pending = pending.partition(b"\n")
                self.acknowledged.append((time.monotonic(), n))
                self.next = n + 1
        except OSError as error:
            self.failure = f"write of {self.next}: {error!r}"
        finally:
            self.sock.close()

    def finish(self):
        self.stop = True
        self.join(timeout=10)

    def answered(self):
        return len(self.acknowledged)

    def last_acknowledged_before(self, moment):
        return max((n for at, n in self.acknowledged if at <= moment), default=0)
