"""modbus-ascii-poll end to end: against the host program (which loads the
driver) and against Debian's pymodbus serving Modbus ASCII, over TCP and over
a pty pair made by socat; and every failure against a test slave that
misbehaves on request, with the message and the exit status it must give.

Command line: --poll PATH --panel PATH [--wrapper "qemu-arm -L /"] and
unittest's own arguments; the wrapper runs the master (a cross-built one).
"""

import argparse
import csv
import io
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "host", "tests", "e2e"))

import harness  # noqa: E402  (the host program's test harness)
from harness import Panel  # noqa: E402
from test_serial import SerialLine  # noqa: E402
from test_slave import CLOSE, TestSlave, frame, read_reply, request_bytes  # noqa: E402

POLL = argparse.Namespace(program=None, wrapper=[], shim=None)

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"

# Exit statuses.
OK, BAD_OPTIONS, CANNOT_OPEN, IN_USE, TIMEOUT, BAD_LRC = 0, 2, 3, 4, 5, 6
OTHER_STATION, OTHER_FUNCTION, TRUNCATED, MALFORMED, EXCEPTION, LINE_LOST = 7, 8, 9, 10, 11, 12


def poll(*args, timeout=60, env=None):
    """Runs the master to its end; returns (status, stdout, stderr)."""
    command = POLL.wrapper + [POLL.program] + [str(a) for a in args]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          env=env)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def poll_interrupted(*args, meanwhile=lambda: time.sleep(1.0)):
    """Runs the master, does `meanwhile`, then stops it with Ctrl-C; returns (status, stdout, stderr)."""
    process = subprocess.Popen(POLL.wrapper + [POLL.program] + [str(a) for a in args],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        meanwhile()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
    return process.returncode, out.decode("latin-1"), err.decode("latin-1")


def values(output):
    """The "[reference]: value" lines of a text output, as {reference: text}."""
    return {int(m.group(1)): m.group(2) for m in re.finditer(r"^\[(\d+)\]: (\S+)$", output, re.M)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Master(unittest.TestCase):
    """Assertions shared by the suites."""

    def assertPolled(self, expected, *args):
        status, out, err = poll(*args)
        self.assertEqual(OK, status, f"{args}\n{out}\n{err}")
        self.assertEqual(expected, values(out), out)
        return out

    def assertFails(self, status, message, *args):
        got, out, err = poll(*args)
        self.assertEqual(status, got, f"{args}\n--- stdout\n{out}\n--- stderr\n{err}")
        self.assertIn(message, err)
        return out, err


class HostTcp(Master):
    """The host program with the driver, over TCP."""

    def setUp(self):
        self.panel = Panel(self, "--listen", "127.0.0.1:0", "--station", "1")
        self.target = f"127.0.0.1:{self.panel.port}"

    def test_reads_ten_registers(self):
        out = self.assertPolled({r: "0" for r in range(1, 11)},
                                "-a", 1, "-t", 4, "-r", 1, "-c", 10, "-1", self.target)
        self.assertIn("holding registers 1-10 (1-based references, addresses 0-9), function 3", out)
        self.assertRegex(out, r"-- 1 poll: 1 answered, 0 failed; round trip min [\d.]+ ms")

    def test_writes_and_reads_back_every_data_type(self):
        t = self.target
        # Registers: function 16 and 6, read with 3 and 4, in each format.
        self.assertPolled({101: "12", 102: "13", 103: "14"}, "-a", 1, "-t", 4, "-r", 101, t, 12, 13, 14)
        self.assertIn("function 16", poll("-t", 4, "-r", 101, t, 12, 13, 14)[1])
        self.assertIn("function 6", poll("-t", 4, "-r", 104, t, "0x8000")[1])
        self.assertPolled({101: "12", 102: "13", 103: "14", 104: "32768"}, "-t", 4, "-r", 101, "-c", 4, "-1", t)
        self.assertPolled({104: "-32768"}, "-t", "4:int16", "-r", 104, "-1", t)
        self.assertPolled({101: "0x000C", 102: "0x000D"}, "-t", "3:hex", "-r", 101, "-c", 2, "-1", t)
        self.assertIn("function 4", poll("-t", 3, "-r", 101, "-1", t)[1])
        self.assertPolled({1: "-3.25", 3: "1e+10"}, "-t", "4:float", "-r", 1, t, "--", -3.25, "1e10")
        self.assertPolled({1: "-3.25", 3: "1e+10"}, "-t", "4:float", "-r", 1, "-c", 2, "-1", t)
        self.assertPolled({1: "0xC050", 2: "0x0000"}, "-t", "4:hex", "-r", 1, "-c", 2, "-1", t)
        self.assertPolled({11: "-100000"}, "-t", "4:int32", "-w", "-r", 11, t, "--", -100000)
        self.assertPolled({11: "0x7960", 12: "0xFFFE"}, "-t", "4:hex", "-r", 11, "-c", 2, "-1", t)
        self.assertPolled({11: "-100000"}, "-t", "4:int32", "-w", "-r", 11, "-1", t)
        # 4:int is 32-bit, as in mbpoll: -100000 reads back as written.
        self.assertPolled({21: "-100000"}, "-t", "4:int", "-r", 21, t, "--", -100000)
        self.assertPolled({21: "0xFFFE", 22: "0x7960"}, "-t", "4:hex", "-r", 21, "-c", 2, "-1", t)
        self.assertPolled({21: "-100000"}, "-t", "4:int", "-r", 21, "-1", t)
        self.assertPolled({21: "-100000"}, "-t", "3:int", "-r", 21, "-1", t)
        # Coils: functions 15 and 5, read with 1 and 2 (the driver serves both from LB).
        self.assertPolled({1: "1", 2: "0", 3: "1"}, "-t", 0, "-r", 1, t, 1, 0, 1)
        self.assertIn("function 5", poll("-t", 0, "-r", 5, t, "on")[1])
        self.assertPolled({1: "1", 2: "0", 3: "1", 4: "0", 5: "1"}, "-t", 0, "-r", 1, "-c", 5, "-1", t)
        self.assertPolled({0: "1", 1: "0", 2: "1"}, "-t", 1, "-0", "-r", 0, "-c", 3, "-1", t)

    def test_broadcast_writes_without_a_reply(self):
        status, out, err = poll("-a", 0, "-t", 4, "-r", 7, self.target, 77)
        self.assertEqual(OK, status, err)
        self.assertIn("broadcast, no reply", out)
        self.assertIn("-- 1 broadcast: 1 sent, 0 failed\n", out)
        self.panel.wait_for(r"LW 6 = 77")
        self.assertPolled({7: "77"}, "-t", 4, "-r", 7, "-1", self.target)

    def test_exception_from_the_driver(self):
        self.assertFails(EXCEPTION, "modbus-ascii-poll: exception 2: illegal data address (station 1, function 3)",
                         "-t", 4, "-r", 60001, "-1", self.target)

    def test_the_port_as_mbpoll_takes_it(self):
        port = self.panel.port
        self.assertPolled({1: "0", 2: "0"}, "-p", port, "-c", 2, "-1", "127.0.0.1")
        self.assertPolled({1: "0"}, "-p", port, "-1", f"127.0.0.1:{port}")
        # A host without a port is asked on 502, the Modbus port.
        self.assertFails(CANNOT_OPEN, "cannot connect to 127.0.0.1:502: connection refused",
                         "-1", "-o", 0.2, "127.0.0.1")
        self.assertFails(BAD_OPTIONS, f"two TCP ports: 127.0.0.1:{port} and -p 1502",
                         "-p", 1502, "-1", f"127.0.0.1:{port}")

    def test_trace_csv_and_json(self):
        status, out, err = poll("--trace", "-t", 4, "-r", 1, "-c", 2, "-1", self.target)
        self.assertEqual(OK, status, err)
        # Each frame, and beside it the frame in words.
        self.assertRegex(out, rf"(?m)^{STAMP} tx \":010300000002FA\\r\\n\" -- station 1: read 2 "
                         r"holding registers from 0$")
        self.assertRegex(out, rf"(?m)^{STAMP} rx \":01030400000000F8\\r\\n\" -- station 1: 2 "
                         r"holding registers from 0: 0, 0$")

        status, out, err = poll("--format", "csv", "-n", 2, "-l", 10, "-t", 4, "-r", 1, "-c", 3, self.target)
        self.assertEqual(OK, status, err)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual([("1", "1", "0"), ("1", "2", "0"), ("1", "3", "0"), ("2", "1", "0"), ("2", "2", "0"),
                          ("2", "3", "0")], [(r["poll"], r["reference"], r["value"]) for r in rows])
        # Times as the trace (and the host program) writes them.
        self.assertRegex(rows[0]["time"], rf"^{STAMP}$")
        self.assertIn("-- 2 polls: 2 answered, 0 failed", err)

        status, out, err = poll("--format", "json", "-n", 3, "-l", 10, "-t", "4:float", "-r", 1, self.target)
        self.assertEqual(OK, status, err)
        polls = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([1, 2, 3], [p["poll"] for p in polls])
        self.assertRegex(polls[0]["time"], rf"^{STAMP}$")
        self.assertEqual([{"reference": 1, "address": 0, "value": 0}], polls[0]["values"])
        self.assertGreater(polls[0]["round_trip_ms"], 0)

    def test_csv_file_beside_the_output(self):
        """--csv FILE: appended to by each run, the header once, a row a value a poll."""
        folder = tempfile.mkdtemp(prefix="mas-csv-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "values.csv")
        status, out, err = poll("-t", 4, "-r", 1, "-c", 2, "-n", 2, "-l", 10, "--csv", path, self.target)
        self.assertEqual(OK, status, err)
        self.assertIn("-- poll 2:", out)  # the normal output as well
        status, _, err = poll("-t", "4:hex", "-r", 3, "-1", "--csv", path, self.target)
        self.assertEqual(OK, status, err)
        with open(path, newline="") as f:
            text = f.read()
        self.assertEqual(1, text.count("time,station,function,reference,value,raw"))
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual([("1", "3", "1"), ("1", "3", "2"), ("1", "3", "1"), ("1", "3", "2"), ("1", "3", "3")],
                         [(r["station"], r["function"], r["reference"]) for r in rows])
        # The value in the format asked for, and raw the register itself.
        self.assertEqual([int(r["raw"], 16) for r in rows[:4]], [int(r["value"]) for r in rows[:4]])
        self.assertEqual(rows[4]["raw"], rows[4]["value"])
        self.assertRegex(rows[4]["raw"], r"^0x[0-9A-F]{4}$")
        for row in rows:
            self.assertRegex(row["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        status, _, err = poll("-1", "--csv", os.path.join(folder, "no", "such.csv"), self.target)
        self.assertEqual(CANNOT_OPEN, status)
        self.assertIn("cannot open", err)

    def test_polls_until_interrupted(self):
        status, out, err = poll_interrupted("-l", 20, "-t", 4, self.target)
        self.assertEqual(OK, status, err)
        polls = re.findall(r"^-- poll (\d+):", out, re.M)
        self.assertGreater(len(polls), 2)
        self.assertRegex(out, rf"-- {len(polls)} polls: {len(polls)} answered, 0 failed")


class HostSerial(Master):
    """The host program on one end of a pty pair, the master on the other."""

    def setUp(self):
        self.line = SerialLine(self)
        self.panel = Panel(self, "--serial", self.line.panel, "--station", "1")

    def test_reads_and_writes(self):
        m = self.line.master
        self.assertPolled({1: "0"} | {r: "0" for r in range(2, 11)}, "-a", 1, "-t", 4, "-r", 1, "-c", 10, "-1", m)
        self.assertPolled({5: "4660", 6: "22136"}, "-t", 4, "-r", 5, m, "0x1234", "0x5678")
        self.assertPolled({5: "4660", 6: "22136"}, "-t", 4, "-r", 5, "-c", 2, "-1", "-b", 19200, "-d", 8,
                          "-P", "none", "-s", 2, m)
        self.assertPolled({9: "1"}, "-t", 0, "-r", 9, m, 1)
        self.assertPolled({8: "0", 9: "1", 10: "0"}, "-t", 0, "-r", 8, "-c", 3, "-1", m)

    def test_rs485_mode(self):
        # No RS-485 adapter here: the shim (tests/support/rs485_shim.cpp)
        # answers the kernel's RS-485 requests for the pty and writes down
        # what was set; without it the pty is a device without RS-485 mode.
        self.assertIsNotNone(POLL.shim, "the RS-485 test needs --shim PATH")
        log = os.path.join(self.line.folder, "rs485.log")
        env = dict(os.environ, LD_PRELOAD=POLL.shim, MAS_RS485_LOG=log)
        device = os.path.realpath(self.line.master)
        status, out, err = poll("--rs485", "-1", self.line.master, env=env)
        self.assertEqual((OK, ""), (status, err), out)
        status, out, err = poll("--rs485", "--rs485-rts", "after-send", "--rs485-delay-before", 2,
                                "--rs485-delay-after", 300, "-t", 4, "-r", 3, self.line.master, 9,
                                env=env)
        self.assertEqual(OK, status, err)
        self.assertIn(f"modbus-ascii-poll: warning: {self.line.master}: the device's driver took "
                      "100 ms after, not 300", err)
        with open(log) as f:
            self.assertEqual(f.read().splitlines(), [f"set {device} flags=0x3 before=0 after=0",
                                                     f"set {device} flags=0x5 before=2 after=100"])
        self.assertPolled({3: "9"}, "-t", 4, "-r", 3, "-1", self.line.master)
        # mbpoll's -R: the same as --rs485 --rs485-rts after-send.
        status, out, err = poll("-R", "-1", self.line.master, env=env)
        self.assertEqual((OK, ""), (status, err), out)
        with open(log) as f:
            self.assertEqual(f.read().splitlines()[-1], f"set {device} flags=0x5 before=0 after=0")
        self.assertFails(CANNOT_OPEN, f"cannot put {self.line.master} into RS-485 mode (--rs485): "
                         "the device has no RS-485 mode (its driver reports no RS-485 settings: "
                         "Inappropriate ioctl for device)", "--rs485", "-1", self.line.master)

    def test_a_pseudo_terminal_warns_of_the_settings_it_refuses(self):
        status, out, err = poll("-d", 7, "-P", "even", "-t", 4, "-r", 1, "-1", self.line.master)
        self.assertEqual(OK, status, err)
        self.assertIn(f"modbus-ascii-poll: warning: {self.line.master}: a pseudo-terminal, which "
                      "refuses 7 data bits, even parity; it carries the bytes as they are", err)
        status, out, err = poll("-t", 4, "-r", 1, "-1", self.line.master)
        self.assertEqual((OK, ""), (status, err), out)

    def test_a_device_in_use_or_missing(self):
        self.assertFails(IN_USE, f"cannot open {self.line.panel}: it is in use by another program",
                         "-1", self.line.panel)
        missing = os.path.join(self.line.folder, "nothing")
        self.assertFails(CANNOT_OPEN, f"cannot open {missing}: no such device", "-1", missing)


class PymodbusTcp(Master):
    """Debian's pymodbus as the slave, Modbus ASCII over TCP."""

    def start_slave(self, *args):
        process = harness.start_process(
            [sys.executable, os.path.join(HERE, "pymodbus_slave.py"), *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(harness._kill, process)
        line = process.stdout.readline().decode()
        if not line.startswith("ready"):
            self.fail(f"pymodbus did not start: {line}{process.stderr.read().decode()}")
        return line.split()

    def setUp(self):
        self.target = f"127.0.0.1:{self.start_slave('tcp')[1]}"

    def test_reads_ten_registers(self):
        self.assertPolled({r: str(99 + r) for r in range(1, 11)},
                          "-a", 1, "-t", 4, "-r", 1, "-c", 10, "-1", self.target)

    def test_every_data_type(self):
        t = self.target
        self.assertPolled({1: "1000", 2: "1001"}, "-t", 3, "-r", 1, "-c", 2, "-1", t)
        self.assertPolled({0: "0x0064", 1: "0x0065"}, "-t", "4:hex", "-0", "-r", 0, "-c", 2, "-1", t)
        self.assertPolled({1: "1", 2: "0", 3: "0", 4: "1"}, "-t", 0, "-r", 1, "-c", 4, "-1", t)
        self.assertPolled({1: "0", 2: "1", 3: "0"}, "-t", 1, "-r", 1, "-c", 3, "-1", t)
        self.assertPolled({21: "-7"}, "-t", "4:int16", "-r", 21, t, "--", -7)
        self.assertPolled({21: "-7", 22: "121"}, "-t", "4:int16", "-r", 21, "-c", 2, "-1", t)
        self.assertPolled({31: "2.5", 33: "-1"}, "-t", "4:float", "-r", 31, t, "--", 2.5, -1)
        self.assertPolled({31: "2.5", 33: "-1"}, "-t", "4:float", "-r", 31, "-c", 2, "-1", t)
        self.assertPolled({35: "2.5"}, "-t", "4:float", "-w", "-r", 35, t, 2.5)
        self.assertPolled({35: "0x0000", 36: "0x4020"}, "-t", "4:hex", "-r", 35, "-c", 2, "-1", t)
        self.assertPolled({35: "2.5"}, "-t", "4:float", "-w", "-r", 35, "-1", t)
        self.assertPolled({41: "123456789"}, "-t", "4:int32", "-r", 41, t, 123456789)
        self.assertPolled({41: "123456789"}, "-t", "4:int32", "-r", 41, "-c", 1, "-1", t)
        self.assertPolled({50: "0"}, "-t", 0, "-r", 50, t, 0)
        self.assertPolled({51: "1", 52: "1"}, "-t", 0, "-r", 51, t, 1, 1)
        self.assertPolled({50: "0", 51: "1", 52: "1"}, "-t", 0, "-r", 50, "-c", 3, "-1", t)

    def test_exception(self):
        self.assertFails(EXCEPTION, "exception 2: illegal data address (station 1, function 3)",
                         "-t", 4, "-r", 300, "-1", self.target)


class PymodbusSerial(PymodbusTcp):
    """Debian's pymodbus as the slave on one end of a pty pair."""

    def setUp(self):
        self.line = SerialLine(self)
        self.start_slave("serial", self.line.panel)
        self.target = self.line.master


def garbage(request):
    return b":01030G\r\n"


FAILURES = [
    # (what, behaviour, status, message)
    ("wrong LRC", lambda r: frame(read_reply(r), lrc_value=0x00), BAD_LRC,
     "bad LRC in the reply \":0103041234ABCD00\\r\\n\": it carries 00, its bytes give 3A"),
    ("silence", lambda r: None, TIMEOUT, "no reply from station 1 within 0.3 s"),
    ("exception 2", lambda r: frame(bytes([1, 0x83, 2])), EXCEPTION,
     "exception 2: illegal data address (station 1, function 3)"),
    ("exception 4", lambda r: frame(bytes([1, 0x83, 4])), EXCEPTION,
     "exception 4: server device failure"),
    ("another station", lambda r: frame(bytes([2]) + read_reply(r)[1:]), OTHER_STATION,
     "reply from station 2, not from station 1"),
    ("another function", lambda r: frame(bytes([1, 4]) + read_reply(r)[2:]), OTHER_FUNCTION,
     "reply for function 4, not for function 3"),
    ("half a frame", lambda r: frame(read_reply(r))[:9], TRUNCATED,
     # the line's quiet as measured: 0.3 s, or 0.2 when the reply was slow to come
     "reply cut short: 9 characters \":01030412\", then nothing for 0."),
    ("a frame short of its data", lambda r: frame(read_reply(r)[:-2]), TRUNCATED,
     "reply cut short: the byte count is 4, 2 data bytes follow"),
    ("not hexadecimal", garbage, MALFORMED, "the character 'G' at position 6 is no hexadecimal digit"),
    ("fewer registers", lambda r: frame(bytes([1, 3, 2, 0, 1])), MALFORMED,
     "reply carries 2 data bytes, 4 are due for 2 registers"),
    ("noise only", lambda r: b"\x00\xff\r\n", TIMEOUT, "(only 4 bytes outside a frame"),
]


class Failures(Master):
    """Each failure a slave can cause, with its message and status."""

    ARGS = ("-t", 4, "-r", 1, "-c", 2, "-1", "-o", 0.3)

    def test_each_failure_over_tcp(self):
        for what, behaviour, status, message in FAILURES:
            with self.subTest(what):
                slave = TestSlave(self, behaviour)
                self.assertFails(status, message, *self.ARGS, f"127.0.0.1:{slave.port}")
                slave.stop()

    def test_failures_over_a_pty(self):
        line = SerialLine(self)
        # One slave on the pty for all cases: the far end stays open between them.
        current = [None]
        TestSlave(self, lambda r: current[0](r), serial_path=line.panel)
        for what, behaviour, status, message in FAILURES[:4]:
            with self.subTest(what):
                current[0] = behaviour
                self.assertFails(status, message, *self.ARGS, line.master)

    def test_a_closed_connection(self):
        slave = TestSlave(self, lambda r: CLOSE)
        self.assertFails(LINE_LOST, "the connection closed before station 1 replied",
                         *self.ARGS, f"127.0.0.1:{slave.port}")
        slave = TestSlave(self, lambda r: (frame(read_reply(r))[:5], CLOSE))
        self.assertFails(TRUNCATED, "then the connection closed", *self.ARGS, f"127.0.0.1:{slave.port}")

    def test_a_connection_closed_between_polls_is_made_again(self):
        # As a slave that closes idle connections does: each poll finds the last one closed.
        slave = TestSlave(self, lambda r: (frame(read_reply(r)), CLOSE))
        status, out, err = poll(*self.ARGS[:-3], "-n", 3, "-l", 200, "-o", 0.3, "--trace",
                                f"127.0.0.1:{slave.port}")
        self.assertEqual(OK, status, err)
        self.assertIn("-- 3 polls: 3 answered, 0 failed", out)
        self.assertEqual(2, out.count("connected to 127.0.0.1:"), out)
        self.assertEqual(3, len(slave.requests))

    def test_a_serial_device_that_goes_away(self):
        line = SerialLine(self)

        def unplug():
            time.sleep(0.5)
            line.stop()
            time.sleep(0.5)

        _, _, err = poll_interrupted("-l", 50, "-o", 0.1, "-t", 4, line.master, meanwhile=unplug)
        self.assertIn("no reply from station 1 within 0.1 s", err)
        self.assertRegex(err, rf"poll \d+: (cannot send to {line.master}: the device went away or stopped "
                              rf"working|the device went away before station 1 replied)")
        self.assertNotIn("Unknown error", err)
        self.assertIn(f"cannot open {line.master}: no such device", err)

    def test_nothing_listening(self):
        port = free_port()
        self.assertFails(CANNOT_OPEN, f"cannot connect to 127.0.0.1:{port}: connection refused",
                         "-1", f"127.0.0.1:{port}")

    def test_retries_after_a_failure_and_the_last_failure_is_the_status(self):
        answers = iter([None, frame(bytes([1, 3, 4, 0, 5, 0, 6]))])
        slave = TestSlave(self, lambda r: next(answers, None))
        self.assertPolled({1: "5", 2: "6"}, *self.ARGS, "--retries", 1, f"127.0.0.1:{slave.port}")
        self.assertEqual(2, len(slave.requests))
        # Three polls: a good one, an exception, then silence: status 5.
        answers = iter([frame(bytes([1, 3, 4, 0, 5, 0, 6])), frame(bytes([1, 0x83, 2]))])
        slave = TestSlave(self, lambda r: next(answers, None))
        status, out, err = poll(*self.ARGS[:-3], "-n", 3, "-l", 0, "-o", 0.3, f"127.0.0.1:{slave.port}")
        self.assertEqual(TIMEOUT, status, err)
        self.assertIn("modbus-ascii-poll: poll 2: exception 2", err)
        self.assertIn("modbus-ascii-poll: poll 3: no reply", err)
        self.assertIn("-- 3 polls: 1 answered, 2 failed", out)

    def test_write_replies_must_confirm_the_write(self):
        slave = TestSlave(self, lambda r: frame(request_bytes(r)[:4] + b"\x00\x09"))
        self.assertFails(MALFORMED, "reply does not confirm the write: address 0 value 0x0009, but address 0 "
                         "value 0x0005 was sent", "-t", 4, "-r", 1, "-o", 0.3, f"127.0.0.1:{slave.port}", 5)


class BadOptions(Master):
    """The command line is refused before any port is opened."""

    def test_bad_options(self):
        for args, message in [
            (("-c", 126, "127.0.0.1:1"), "count 126 is too large: one read carries at most 125 registers"),
            (("-t", 0, "-c", 2001, "127.0.0.1:1"), "at most 2000 coils"),
            (("-t", 4, "127.0.0.1:1") + (1,) * 124, "one write carries at most 123 registers"),
            (("-t", 0, "127.0.0.1:1") + (1,) * 1969, "one write carries at most 1968 coils"),
            (("-a", 300, "127.0.0.1:1"), "bad station \"300\""),
            ((), "no target given"),
        ]:
            with self.subTest(message):
                out, err = self.assertFails(BAD_OPTIONS, message, *args)
                self.assertTrue(err.startswith("modbus-ascii-poll: "), err)
                self.assertIn("Try modbus-ascii-poll --help.", err)
                self.assertEqual("", out)
        status, out, _ = poll("--help")
        self.assertEqual(OK, status)
        self.assertIn("References are 1-based", out)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--shim")
    known, rest = parser.parse_known_args()
    POLL.shim = known.shim and os.path.abspath(known.shim)
    POLL.program = known.poll
    POLL.wrapper = shlex.split(known.wrapper.replace(";", " "))
    harness.CONFIG.program = known.panel
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
