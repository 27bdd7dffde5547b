"""modbus-ascii-poll --monitor end to end. On a serial line it only reads: a
pty whose other side is watched for any byte the monitor would write, fed
with scripted frames whose lines and faults are checked. Over TCP it relays:
every byte, cut and paced as a master and a slave send them, noise and
closes included, must arrive unchanged on the other side. And on a pty "bus"
between the host program and a conformance run (the bus copies each side's
bytes to the other and to the monitor's pty), every exchange of the run is
told and paired; with a model of the driver that misbehaves, the fault is
named.

Command line: --poll PATH --panel PATH and unittest's own arguments.
"""

import argparse
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "host", "tests", "e2e"))

import harness  # noqa: E402  (the host program's test harness)
from harness import Panel  # noqa: E402
from test_slave import DriverModel, TestSlave, frame  # noqa: E402

POLL = argparse.Namespace(program=None)

# The monitor's reply timeout: shorter than the conformance run's own, so
# that the run's next request never comes within a request's wait.
MONITOR_TIMEOUT = "0.25"
RUN_TIMEOUT = "0.5"
SCRATCH = ["--scratch-words", "101:130", "--scratch-words", "60000:3",
           "--scratch-bits", "101:1970", "--scratch-bits", "60000:3"]


def monitor(test, *args):
    """The monitor running, its output read as it comes (harness.Panel runs
    any program)."""
    return Panel(test, "--monitor", *args, program=POLL.program, wait_ready=False)


def exchanges(output):
    """The exchange lines: time | station | request | reply | time | faults."""
    return [line.split(" | ") for line in output.splitlines() if line.count(" | ") == 5]


class Pty:
    """A pty: `path` for a program, `fd` the side this test holds, raw."""

    def __init__(self, test):
        self.fd, self._other = os.openpty()
        tty.setraw(self._other)
        self.path = os.ttyname(self._other)
        test.addCleanup(os.close, self.fd)
        test.addCleanup(os.close, self._other)

    def pending(self):
        """What the program wrote, without waiting."""
        readable, _, _ = select.select([self.fd], [], [], 0)
        return os.read(self.fd, 4096) if readable else b""


class Bus:
    """Two ptys joined as one line, each side's bytes copied to the other and
    to a third pty, the monitor's; whatever comes from the monitor's pty is
    kept in `from_monitor`."""

    def __init__(self, test):
        self.a, self.b, self.tap = Pty(test), Pty(test), Pty(test)
        self.from_monitor = b""
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        test.addCleanup(self.stop)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def _run(self):
        others = {self.a.fd: self.b.fd, self.b.fd: self.a.fd}
        while not self._stop.is_set():
            readable, _, _ = select.select([self.a.fd, self.b.fd, self.tap.fd], [], [], 0.05)
            for fd in readable:
                try:
                    data = os.read(fd, 4096)
                except OSError:  # the program on that side closed its end
                    continue
                if fd == self.tap.fd:
                    self.from_monitor += data
                    continue
                os.write(self.tap.fd, data)
                os.write(others[fd], data)


class SerialMonitor(unittest.TestCase):
    def test_scripted_frames_are_told_with_their_faults_and_nothing_is_written(self):
        line = Pty(self)
        watcher = monitor(self, "-o", MONITOR_TIMEOUT, line.path)
        deadline = time.monotonic() + 10
        while "read-only" not in watcher.errors and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn("read-only", watcher.errors)
        script = [
            # A read and its reply, cut in two.
            (frame(bytes.fromhex("010300000002")), None),
            (frame(bytes.fromhex("010304000A000B")), r"\| ok$"),
            # Noise, then a write and its echo.
            (b"\x00noise" + frame(bytes.fromhex("01060005002A")), None),
            (frame(bytes.fromhex("01060005002A")), r"garbage between frames: 6"),
            # A bad LRC answered with exception 8.
            (frame(bytes.fromhex("010300000002"), 0x00), None),
            (frame(bytes.fromhex("018308")), r"bad LRC: request$"),
            # Another station answers.
            (frame(bytes.fromhex("020300000001")), None),
            (frame(bytes.fromhex("0103020007")), r"reply for another station: 1$"),
            # Nobody answers; then a second master's request in a wait.
            (frame(bytes.fromhex("050300000001")), r"\| station 5 .*\| no reply$"),
            (frame(bytes.fromhex("010300000001")), None),
            (frame(bytes.fromhex("030600010001")), r"collision with a second master"),
        ]
        for data, expected in script:
            os.write(line.fd, data[:5])
            os.write(line.fd, data[5:])
            if expected:
                watcher.wait_for(expected)
        watcher.process.send_signal(signal.SIGINT)
        watcher.wait_for(r"^-- \d+ exchanges")
        self.assertEqual(0, watcher.process.wait(timeout=10))
        self.assertEqual(b"", line.pending(), "the monitor wrote to the line")
        lines = exchanges(watcher.output)
        self.assertEqual([
            ["station 1", "read 2 holding registers from 0", "2 holding registers from 0: 10, 11", "ok"],
            ["station 1", "write register 5: 42", "wrote register 5: 42",
             'garbage between frames: 6 "\\x00noise"'],
            ["station 1", "read 2 holding registers from 0; bad LRC: 00 where FA is due",
             "exception 8 (memory parity error (a Modbus ASCII panel: the request's LRC was wrong)) "
             "to read holding registers", "bad LRC: request"],
            ["station 2", "read 1 holding register from 0", "1 holding register from 0: 7",
             "reply for another station: 1"],
            ["station 5", "read 1 holding register from 0", "no reply", "no reply"],
            ["station 1", "read 1 holding register from 0", "no reply",
             "collision with a second master: a request to station 3 came in the wait; no reply"],
            ["station 3", "write register 1: 1", "no reply", "no reply"],
        ], [[x[1], x[2], x[3], x[5]] for x in lines])
        self.assertRegex(watcher.output, r"(?m)^-- 7 exchanges, 6 with faults: bad LRC 1, collision "
                         r"with a second master 1, garbage between frames 1, no reply 3, reply for "
                         r"another station 1; reply time p50 \d+\.\d{3} ms, p99 \d+\.\d{3} ms, "
                         r"max \d+\.\d{3} ms$")


class Relay(unittest.TestCase):
    """A master and a slave of this test's own, the relay between them."""

    def setUp(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(self.listener.close)
        self.watcher = monitor(self, "-o", MONITOR_TIMEOUT, "--listen", "127.0.0.1:0",
                               f"127.0.0.1:{self.listener.getsockname()[1]}")
        deadline = time.monotonic() + 10
        while not re.search(r"relaying [\d.]+:(\d+)", self.watcher.errors):
            self.assertLess(time.monotonic(), deadline, self.watcher.errors)
            time.sleep(0.02)
        port = int(re.search(r"relaying [\d.]+:(\d+)", self.watcher.errors).group(1))
        self.master = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(self.master.close)
        self.listener.settimeout(10)
        self.slave, _ = self.listener.accept()
        self.slave.settimeout(10)
        self.addCleanup(self.slave.close)

    @staticmethod
    def receive(sock, count):
        data = b""
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def test_every_byte_passes_unchanged_however_it_is_cut(self):
        request = frame(bytes.fromhex("010300000002"))
        reply = frame(bytes.fromhex("010304000A000B"))
        every_byte = bytes(range(256))
        cases = [
            # (what the master sends, in segments; what the slave sends back)
            ("a request and a reply whole", [request], [reply]),
            ("a byte a segment, paced", [request[i:i + 1] for i in range(len(request))],
             [reply[:3], reply[3:9], reply[9:]]),
            ("noise around the frames", [b"\xff\x00 noise " + request + b"\r\n"],
             [b"\x13garbage" + reply + b"tail"]),
            ("every byte value both ways", [every_byte, request], [every_byte[::-1], reply]),
            ("a frame with a lowercase LRC", [request.lower()], [reply.lower()]),
        ]
        for name, to_slave, to_master in cases:
            with self.subTest(name):
                for segment in to_slave:
                    self.master.sendall(segment)
                    time.sleep(0.002)
                sent = b"".join(to_slave)
                self.assertEqual(sent, self.receive(self.slave, len(sent)))
                for segment in to_master:
                    self.slave.sendall(segment)
                    time.sleep(0.002)
                back = b"".join(to_master)
                self.assertEqual(back, self.receive(self.master, len(back)))
        self.watcher.wait_for(r"lowercase LRC: reply")
        told = exchanges(self.watcher.output)
        self.assertEqual(["ok", "ok"], [x[5] for x in told[:2]])
        self.assertIn("garbage between frames", told[2][5])

    def test_a_slave_that_reads_slowly_holds_the_master_up_and_nothing_is_lost(self):
        # 16 MiB of noise (no ":" in it) that the slave does not read at first.
        data = bytes(b for b in range(256) if b != ord(":")) * 66000
        before = harness.rss_kb(self.watcher.process.pid)
        sender = threading.Thread(target=self.master.sendall, args=(data,), daemon=True)
        sender.start()
        time.sleep(1)  # the socket buffers fill up, and the master waits
        grown = harness.rss_kb(self.watcher.process.pid) - before
        if not harness.CONFIG.sanitized:
            self.assertLess(grown, 4 * 1024, f"the relay holds {grown} kB more")
        self.assertEqual(data, self.receive(self.slave, len(data)))
        sender.join(timeout=10)

    def test_a_slave_that_closes_after_its_reply_closes_the_master_after_it(self):
        request = frame(bytes.fromhex("01050011FF00"))
        self.master.sendall(request)
        self.assertEqual(request, self.receive(self.slave, len(request)))
        self.slave.sendall(request[:7])
        self.slave.sendall(request[7:])
        self.slave.close()
        self.assertEqual(request, self.receive(self.master, len(request) + 1))
        self.assertEqual(b"", self.master.recv(1))  # then the relay closed
        self.watcher.wait_for(r"\| write coil 17 on \| wrote coil 17 on \| .* ms \| ok$")

    def test_a_master_that_closes_closes_the_slave(self):
        self.master.sendall(b":0103")
        self.master.close()
        self.assertEqual(b":0103", self.receive(self.slave, 6))
        self.assertEqual(b"", self.slave.recv(1))
        # The unfinished frame is told as noise.
        self.watcher.wait_for(r"garbage between frames: 5 \":0103\"")


class Conformance(unittest.TestCase):
    """A monitor on the pty bus between a slave and a conformance run."""

    def run_on_bus(self, bus, *scratch):
        """Starts the monitor on the bus's tap and a conformance run on side b
        (the slave is on side a); with no scratch ranges, only reads run."""
        watcher = monitor(self, "-o", MONITOR_TIMEOUT, bus.tap.path)
        deadline = time.monotonic() + 10
        while "read-only" not in watcher.errors and time.monotonic() < deadline:
            time.sleep(0.02)
        # The run's trace goes to a file: a pipe read only at its end would
        # hold the run up once full.
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        run = subprocess.Popen(
            [POLL.program, "--conformance", "-v", "-o", RUN_TIMEOUT, *scratch, bus.b.path],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        run.out = out
        self.addCleanup(lambda: run.poll() is None and run.kill())
        return watcher, run

    def finish(self, bus, watcher, run):
        run.wait(timeout=180)
        run.out.seek(0)
        out, err = run.out.read().decode("latin-1"), ""
        sent = len(re.findall(r"(?m)^\S+ \S+ tx \":", out))
        answered = len(re.findall(r"(?m)^\S+ \S+ rx \"", out))
        # Every request of the run is an exchange told (the last one's line
        # comes at its reply, or at the end of its wait).
        deadline = time.monotonic() + 10
        while len(exchanges(watcher.output)) < sent and time.monotonic() < deadline:
            time.sleep(0.05)
        watcher.process.send_signal(signal.SIGINT)
        watcher.wait_for(r"^-- \d+ exchanges")
        self.assertEqual(0, watcher.process.wait(timeout=10))
        self.assertEqual(b"", bus.from_monitor, "the monitor wrote to the line")
        return out, err, sent, answered, exchanges(watcher.output)

    def test_every_exchange_is_paired_and_the_faults_of_misbehaving_slaves_are_named(self):
        """The runs mostly wait out timeouts: all of them at once."""
        host_bus = Bus(self)
        Panel(self, "--serial", host_bus.a.path, "--station", "1")
        host_run = (host_bus,) + self.run_on_bus(host_bus, *SCRATCH)
        cases = [
            ("answers-other-station", r"\| station 2 \|.*\| reply for another station: 1"),
            ("no-exception-8", r"bad LRC: request; no reply$"),
            ("lowercase-replies", r"lowercase LRC: reply$"),
        ]
        runs = []
        for fault, _ in cases:
            bus = Bus(self)
            TestSlave(self, DriverModel(station=1, fault=fault), serial_path=bus.a.path)
            runs.append((bus,) + self.run_on_bus(bus))

        with self.subTest("the host program"):
            bus, watcher, run = host_run
            out, err, sent, answered, told = self.finish(bus, watcher, run)
            self.assertEqual(0, run.returncode, f"{out}\n{err}")
            self.assertEqual(sent, len(told), watcher.output)
            replied = [x for x in told if x[4] != "-"]  # those with a reply time
            self.assertEqual(answered, len(replied), watcher.output)
            # The faults seen are those the run makes on purpose: requests
            # with a bad LRC, to other stations, damaged ones nobody answers;
            # none of a reply.
            faults = {fault for x in told for fault in x[5].split("; ")} - {"ok", "no reply"}
            self.assertEqual(set(), {f for f in faults if not f.endswith(": request")},
                             watcher.output)
            self.assertIn("bad LRC: request", faults)
            self.assertIn("lowercase LRC: request", faults)
            self.assertRegex(watcher.output, rf"(?m)^-- {sent} exchanges, ")

        for (fault, expected), (bus, watcher, run) in zip(cases, runs):
            with self.subTest(fault):
                out, err, sent, _, told = self.finish(bus, watcher, run)
                self.assertEqual(sent, len(told), watcher.output)
                self.assertTrue(any(re.search(expected, " | ".join(x)) for x in told),
                                f"{expected}\n{watcher.output}")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--panel", required=True)
    # A sanitizer's allocator keeps freed memory aside: the relay's memory
    # says nothing then.
    parser.add_argument("--sanitized", action="store_true")
    known, rest = parser.parse_known_args()
    POLL.program = known.poll
    harness.CONFIG.program = known.panel
    harness.CONFIG.sanitized = known.sanitized
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
