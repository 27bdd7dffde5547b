"""modbus-ascii-poll --conformance end to end: against the host program (which
loads the driver) over TCP and over a socat pty pair, where every check must
pass; against Debian's pymodbus serving Modbus ASCII, where the generic
profile must pass but for pymodbus's own faults and the driver profile must
name the driver's departures; and against a model of the driver
(test_slave.DriverModel) made to misbehave in one way a case, where the
fault must be named in a FAIL line. Every run must leave the scratch values
as it found them, also when it is stopped with SIGINT or SIGTERM.

Command line: --poll PATH --panel PATH [--wrapper "qemu-arm -L /"] and
unittest's own arguments; the wrapper runs the master (a cross-built one).
"""

import argparse
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "host", "tests", "e2e"))

import harness  # noqa: E402  (the host program's test harness)
from harness import Panel  # noqa: E402
from test_serial import SerialLine  # noqa: E402
from test_slave import DriverModel, TestSlave  # noqa: E402

POLL = argparse.Namespace(program=None, wrapper=[])

# Exit statuses of a conformance run.
OK, BAD_OPTIONS, FAILED, INCOMPLETE, NOT_RESTORED = 0, 2, 13, 14, 15

# The scratch ranges of the runs, as -r counts (from 1): registers and coils
# at addresses 100 to 229 and 100 to 2069, and 59,999 to 60,001 for the
# checks of the address limits.
SCRATCH = ["--scratch-words", "101:130", "--scratch-words", "60000:3",
           "--scratch-bits", "101:1970", "--scratch-bits", "60000:3"]
WORDS = range(100, 230)
BITS = range(100, 2070)
TIMEOUT = ["-o", "0.5"]

# Where the driver departs from the standard on purpose (docs/behaviour.md):
# the generic profile fails these checks against the host, and only these.
DRIVER_DEPARTURES = {
    # quantity 0 and up to 127 registers or 2,040 coils are served
    "fc1-q0", "fc1-q2001", "fc2-q0", "fc2-q2001", "fc3-q0", "fc3-q126", "fc4-q0", "fc4-q126",
    "fc15-q0", "fc15-q1969", "fc16-q0", "fc16-q124",
    # the byte count field of functions 15 and 16 is never read
    "fc15-byte-count", "fc16-byte-count",
    # a wrong LRC is answered with exception 8
    "bad-lrc-read", "bad-lrc-write",
}

# pymodbus 3.0.0's own faults, which the generic profile names: it writes any
# value but FF00 as off where the standard wants exception 3, and after a
# frame with a wrong LRC it answers nothing more on that connection (its
# ASCII framer keeps the frame at the head of its buffer). The checks after
# that one are skipped, naming it.
PYMODBUS_FAULTS = {"fc5-bad-value", "after-bad-lrc"}


def conformance(*args, timeout=120):
    """Runs a conformance; returns (status, stdout, stderr)."""
    command = POLL.wrapper + [POLL.program, "--conformance"] + [str(a) for a in args]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def verdicts(out):
    """{check: verdict} from the result lines."""
    return {m.group(2): m.group(1) for m in re.finditer(r"^(PASS|FAIL|SKIP) (\S+)", out, re.M)}


def failed(out):
    return {check for check, verdict in verdicts(out).items() if verdict == "FAIL"}


def fail_text(out, check):
    """The FAIL line of `check` and its indented lines (reason, frames)."""
    match = re.search(rf"^FAIL {re.escape(check)} .*\n(?:     .*\n)*", out, re.M)
    return match.group(0) if match else ""


def pattern_of(index):
    return (0x1111 * (index % 15) + index) & 0xFFFF


class StaleRelay:
    """A relay in front of a slave over TCP that answers the first read after
    a write with the reply that same read got before, as a caching gateway
    might: what the master reads then is not what the slave holds."""

    def __init__(self, test, port):
        self._upstream_port = port
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._cache = {}
        self._after_write = False
        self.stale_replies = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        test.addCleanup(self._close)

    def _close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._listener.close()

    def _serve(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            with connection, socket.create_connection(("127.0.0.1", self._upstream_port)) as upstream:
                connection.settimeout(0.1)
                upstream.settimeout(0.3)
                self._relay(connection, upstream)

    def _relay(self, connection, upstream):
        pending, answers = b"", b""
        while not self._stop.is_set():
            try:
                data = connection.recv(4096)
            except socket.timeout:
                continue
            if not data:
                return
            pending += data
            while b"\n" in pending:
                request, _, pending = pending.partition(b"\n")
                request += b"\n"
                try:
                    function = int(request[request.find(b":") + 3:][:2], 16)
                except ValueError:
                    function = -1
                if function in (1, 2, 3, 4) and self._after_write:
                    self._after_write = False
                    if request in self._cache:
                        self.stale_replies += 1
                        connection.sendall(self._cache[request])
                        continue
                if function in (5, 6, 15, 16):
                    self._after_write = True
                upstream.sendall(request)
                try:
                    while b"\n" not in answers:
                        more = upstream.recv(4096)
                        if not more:
                            return
                        answers += more
                except socket.timeout:
                    continue
                reply, _, answers = answers.partition(b"\n")
                reply += b"\n"
                if function in (1, 2, 3, 4):
                    self._cache[request] = reply
                connection.sendall(reply)


def second_master_values(port):
    """The scratch values of the slave at port, read by pymodbus, an
    independent master: registers and coils 100 to 229 and 100 to 2069, and
    59,999 of each."""
    from pymodbus.client import ModbusTcpClient
    from pymodbus.transaction import ModbusAsciiFramer
    client = ModbusTcpClient("127.0.0.1", port, framer=ModbusAsciiFramer, timeout=5)
    assert client.connect()
    try:
        words, bits = [], []
        for start, count in [(100, 125), (225, 5), (59999, 1)]:
            words += client.read_holding_registers(start, count, slave=1).registers
        for start, count in [(100, 1970), (59999, 1)]:
            bits += client.read_coils(start, count, slave=1).bits[:count]
        return words, bits
    finally:
        client.close()


class Conformance(unittest.TestCase):
    def assertAllPass(self, status, out, err):
        self.assertEqual(OK, status, f"{out}\n{err}")
        self.assertEqual(set(), failed(out), out)
        self.assertNotIn("SKIP", out)
        self.assertRegex(out, r"-- (\d+) checks: \1 passed, 0 failed, 0 skipped")
        self.assertIn("restored: the", out)

    def model_slave(self, fault=None, **kwargs):
        """A DriverModel over TCP, its scratch values set to a pattern."""
        model = DriverModel(station=1, fault=fault)
        for a in WORDS:
            model.lw[a] = pattern_of(a)
        for a in BITS:
            model.lb[a] = a % 3 == 0
        model.lw[59999] = 0x5999
        model.lb[59999] = 1
        before = (list(model.lw), bytes(model.lb))
        slave = TestSlave(self, model, **kwargs)
        return model, slave, before

    def assertRestored(self, model, before):
        """Every value is as before the run but at address 60,000, which
        nothing reads, where the checks wrote 0."""
        lw, lb = before
        changed = [f"LW {a}: {lw[a]:#06x} -> {model.lw[a]:#06x}" for a in range(60000) if lw[a] != model.lw[a]]
        changed += [f"LB {a}: {lb[a]} -> {model.lb[a]}" for a in range(60000) if lb[a] != model.lb[a]]
        self.assertEqual([], changed[:10], f"{len(changed)} values not restored")
        self.assertEqual((0, 0), (model.lw[60000], model.lb[60000]))


class HostConformance(Conformance):
    """The host program with the driver: every check passes, in both line kinds."""

    def panel_values(self, target):
        """Registers 100 to 109 and coils 100 to 115, through the normal polls."""
        def read(*args):
            done = subprocess.run(POLL.wrapper + [POLL.program, "-0", "-1", *map(str, args), target],
                                  capture_output=True, timeout=30)
            self.assertEqual(0, done.returncode, done.stderr)
            return re.findall(r"^\[\d+\]: (\S+)$", done.stdout.decode(), re.M)
        return read("-t", 4, "-r", 100, "-c", 10), read("-t", 0, "-r", 100, "-c", 16)

    def test_over_tcp_every_check_passes_and_the_values_are_restored(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--station", "1")
        target = f"127.0.0.1:{panel.port}"
        subprocess.run(POLL.wrapper + [POLL.program, "-0", "-t", "4", "-r", "100", target]
                       + [str(v) for v in range(1, 11)], check=True, capture_output=True)
        subprocess.run(POLL.wrapper + [POLL.program, "-0", "-t", "0", "-r", "100", target]
                       + ["1", "0", "0", "1"] * 4, check=True, capture_output=True)
        before = self.panel_values(target)
        with tempfile.TemporaryDirectory() as folder:
            junit = os.path.join(folder, "conformance.xml")
            status, out, err = conformance(*TIMEOUT, *SCRATCH, "--junit", junit, target)
            self.assertAllPass(status, out, err)
            suite = ElementTree.parse(junit).getroot().find("testsuite")
            cases = suite.findall("testcase")
            self.assertEqual(str(len(cases)), suite.get("tests"))
            self.assertEqual(set(verdicts(out)), {c.get("name") for c in cases})
            self.assertEqual(("0", "0"), (suite.get("failures"), suite.get("skipped")))
        self.assertEqual(before, self.panel_values(target))

    def test_a_stale_read_after_a_write_spares_no_value_the_restore(self):
        """Behind a relay that answers the first read after a write with the
        reply from before it, the run names the checks it fooled, writes
        every value back all the same, and says "restored" only for what it
        read back; pymodbus, reading the panel directly, finds every value
        as before."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--station", "1")
        subprocess.run(POLL.wrapper + [POLL.program, "-0", "-t", "4", "-r", "100", f"127.0.0.1:{panel.port}"]
                       + [str(0x1111 * (v % 15) + v) for v in range(1, 124)], check=True, capture_output=True)
        subprocess.run(POLL.wrapper + [POLL.program, "-0", "-t", "0", "-r", "100", f"127.0.0.1:{panel.port}"]
                       + ["1", "0", "0", "1", "1", "0"] * 300, check=True, capture_output=True)
        before = second_master_values(panel.port)
        relay = StaleRelay(self, panel.port)
        status, out, err = conformance(*TIMEOUT, *SCRATCH, f"127.0.0.1:{relay.port}")
        self.assertGreater(relay.stale_replies, 0)
        self.assertIn(status, (FAILED, NOT_RESTORED), f"{out}\n{err}")
        self.assertIn("read back: register at address 100 holds", fail_text(out, "fc16-q1"))
        if status == NOT_RESTORED:
            restore = fail_text(out, "restore")
            self.assertRegex(restore, r"(register|coil) at address \d+ \(reference \d+\) should hold")
            self.assertIn("; NOT RESTORED, see the restore line above", out)
            self.assertNotIn("restored: the", out)
        else:
            self.assertIn("PASS restore", out)
        self.assertEqual(before, second_master_values(panel.port))

    def test_over_a_pty_every_check_passes(self):
        line = SerialLine(self)
        Panel(self, "--serial", line.panel, "--station", "1")
        self.assertAllPass(*conformance(*TIMEOUT, *SCRATCH, line.master))

    def test_the_generic_profile_names_the_departures_of_the_driver(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--station", "7")
        status, out, err = conformance(*TIMEOUT, *SCRATCH, "--profile", "generic", "-a", 7,
                                       f"127.0.0.1:{panel.port}")
        self.assertEqual(FAILED, status, err)
        self.assertEqual(DRIVER_DEPARTURES, failed(out), out)
        self.assertIn("expected no reply (a frame with a wrong LRC is dropped), got exception 8",
                      fail_text(out, "bad-lrc-read"))

    def test_without_scratch_ranges_only_reads_run_and_nothing_is_written(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--station", "1")
        status, out, err = conformance(*TIMEOUT, f"127.0.0.1:{panel.port}")
        self.assertEqual(INCOMPLETE, status, err)
        results = verdicts(out)
        self.assertEqual("SKIP", results["fc6-echo"])
        self.assertIn("SKIP fc16-q123", out)
        self.assertIn("skipped: needs 123 scratch registers (--scratch-words)", out)
        self.assertIn("needs scratch coils at addresses 59999 to 60001 (--scratch-bits 60000:3", out)
        self.assertEqual("PASS", results["fc3-q127"])
        self.assertEqual("PASS", results["bad-lrc-read"])
        self.assertNotIn("FAIL", out)
        self.assertNotIn("restore", out)
        # The host prints every value change: there was none.
        self.assertEqual([], [line for line in panel.output.splitlines() if re.search(r" L[BW] \d+ = ", line)])


class PymodbusConformance(Conformance):
    """Debian's pymodbus, a generic slave, over TCP and over a pty."""

    def start_pymodbus(self, *args):
        process = harness.start_process(
            [sys.executable, os.path.join(HERE, "pymodbus_slave.py"), *map(str, args)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(harness._kill, process)
        line = process.stdout.readline().decode()
        if not line.startswith("ready"):
            self.fail(f"pymodbus did not start: {line}{process.stderr.read().decode()}")
        return line.split()

    def tcp_target(self):
        # Tables of 2,100 entries: room for the largest reads and writes.
        return f"127.0.0.1:{self.start_pymodbus('tcp', 2100)[1]}"

    def run_pymodbus(self, target, profile, *args):
        return conformance(*TIMEOUT, "--scratch-words", "1:130", "--scratch-bits", "1:1970",
                           "--profile", profile, *args, target)

    def assertGenericPasses(self, status, out, err):
        self.assertEqual(FAILED, status, err)
        self.assertEqual(PYMODBUS_FAULTS, failed(out), out)
        self.assertIn("expected exception 3 (illegal data value), got a reply of 6 bytes for function 5",
                      fail_text(out, "fc5-bad-value"))
        skipped = {check for check, verdict in verdicts(out).items() if verdict == "SKIP"}
        self.assertEqual({"bad-lrc-write", "bad-lrc-broadcast", "bad-lrc-other-station"}, skipped)
        self.assertIn("skipped: the slave stopped answering after a frame with a wrong LRC", out)
        self.assertIn("restored: the", out)

    def test_generic_profile_over_tcp(self):
        self.assertGenericPasses(*self.run_pymodbus(self.tcp_target(), "generic"))

    def test_generic_profile_over_a_pty(self):
        line = SerialLine(self)
        self.start_pymodbus("serial", line.panel, 2100)
        self.assertGenericPasses(*self.run_pymodbus(line.master, "generic"))

    def test_driver_profile_names_the_differences(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = os.path.join(folder, "conformance.xml")
            status, out, err = self.run_pymodbus(self.tcp_target(), "driver", "--junit", junit)
            cases = {c.get("name"): c for c in ElementTree.parse(junit).getroot().iter("testcase")}
        self.assertEqual(FAILED, status, err)
        named = failed(out)
        # The JUnit report says the same: each failure with its reason and its frames.
        self.assertEqual(named, {name for name, c in cases.items() if c.find("failure") is not None})
        failure = cases["fc3-q0"].find("failure")
        self.assertIn("expected a reply with byte count 0, got exception 3", failure.get("message"))
        self.assertIn('sent     ":010300000000FC\\r\\n"', failure.text)
        self.assertIsNotNone(cases["fc6-60000"].find("skipped"))
        for check, text in [
            ("fc3-q0", "expected a reply with byte count 0, got exception 3 (illegal data value)"),
            ("fc3-q127", "expected a reply with byte count 254, got exception 3"),
            ("fc1-q2040", "expected a reply with byte count 255, got exception 3"),
            ("fc16-q0", "expected the reply \":011000000000EF\\r\\n\", got exception 3"),
            ("fc16-byte-count", "got exception 3"),
            ("fc3-address-first", "wrong exception code: expected exception 2 (illegal data address), "
                                  "got exception 3"),
            ("fc6-lowercase", "wrong echo: expected the request itself back, character for character"),
            ("bad-lrc-read", "expected exception 8 (memory parity error"),
        ]:
            with self.subTest(check):
                self.assertIn(check, named)
                self.assertIn(text, fail_text(out, check))
        # What both profiles ask passes against pymodbus here as well.
        for check in ["fc3-q1", "fc3-q125", "fc1-q2000", "fc16-q123", "fc15-q1968", "fc6-echo",
                      "exception-1", "broadcast-fc16", "other-station-write", "fc1-65535-q2"]:
            self.assertEqual("PASS", verdicts(out)[check], check)


# One fault a case: the checks whose FAIL lines must name it.
FAULTS = [
    ("wrong-echo", [("fc6-lowercase", "wrong echo: expected the request itself back, character for character"),
                    ("fc6-extra", "wrong echo")]),
    ("answers-other-station", [("other-station-read", "expected no reply (the frame is for station 2), got"),
                               ("other-station-write", "expected no reply (the frame is for station 2)")]),
    ("ignores-broadcast", [("broadcast-fc6", "the broadcast was not carried out: register at address 100"),
                           ("broadcast-fc15", "the broadcast was not carried out: coil at address 100")]),
    ("answers-broadcast", [("broadcast-fc6", "expected no reply (nobody answers a broadcast), got a reply"),
                           ("broadcast-fc16", "expected no reply (nobody answers a broadcast)")]),
    ("wrong-exception-code", [("fc3-q128", "wrong exception code: expected exception 3 (illegal data value), "
                                           "got exception 2")]),
    ("uppercase-only", [("lowercase-read", "expected a reply with byte count 20, got exception 8"),
                        ("fc6-lowercase", "got exception 8")]),
    ("quantity-limit-125", [("fc3-q126", "expected a reply with byte count 252, got exception 3"),
                            ("fc1-q2040", "expected a reply with byte count 255, got exception 3")]),
    ("no-exception-8", [("bad-lrc-read", "expected exception 8 (memory parity error"),
                        ("lowercase-lrc", "got no reply within 0.5 s")]),
    ("address-limit-59998", [("fc3-59999", "expected a reply with byte count 2, got exception 2"),
                             ("fc16-59999-q1", "got exception 2")]),
    ("lowercase-replies", [("fc3-q1", "the reply is written with lowercase digits; this driver writes capitals")]),
    ("stops-after-bad-lrc", [("after-bad-lrc", "expected a reply with byte count 2, got no reply")]),
    ("reads-byte-count", [("fc16-byte-count", "expected the reply \":01100064000289\\r\\n\", got exception 3")]),
    ("zeroes-inputs", [("fc2-data", "read back: function 2 gives 0 at address 100, 1 is due"),
                       ("fc4-data", "read back: function 4 gives 0x0000 at address 100, 0x1234 is due")]),
    ("sets-padding", [("fc1-data", "function 1: the unused bits of the last data byte of 13 coils are 0xE0"),
                      ("fc2-data", "function 2: the unused bits of the last data byte of 13 coils are 0xE0")]),
    ("accepts-short-frames", [("short-frames", "expected no reply (a frame of 16 characters is too short to be "
                                               "one), got exception 1")]),
    ("accepts-lf-only", [("lf-without-cr", "expected no reply (the frame does not end in CR LF), got a reply "
                                           "of 5 bytes for function 3")]),
    ("answers-refused-broadcast", [("broadcast-refused", "expected no reply (nobody answers a broadcast, a refused "
                                                         "one neither), got exception 3")]),
    ("ignores-write-length", [("fc16-one-more", "expected exception 3 (illegal data value), got a reply of 6 bytes"),
                              ("fc16-one-less", "expected exception 3 (illegal data value), got a reply of 6 bytes"),
                              ("fc15-one-more", "expected exception 3 (illegal data value), got a reply of 6 bytes"),
                              ("fc15-one-less", "expected exception 3 (illegal data value), got a reply of 6 bytes")]),
    ("length-before-address", [("fc16-address-first", "wrong exception code: expected exception 2 (illegal data "
                                                      "address), got exception 3"),
                               ("fc15-address-first", "wrong exception code: expected exception 2")]),
    ("writes-run-to-60000", [("fc16-60000", "expected exception 2 (illegal data address), got a reply of 6 bytes"),
                             ("fc15-60000", "expected exception 2 (illegal data address), got a reply of 6 bytes")]),
    ("refuses-fc5-extra", [("fc5-extra", "wrong echo: expected the request itself back, character for character, "
                                         "got exception 3")]),
    ("drops-odd-hex", [("odd-hex-read", "expected a reply with byte count 2, got no reply within 0.5 s"),
                       ("fc16-one-more", "expected exception 3 (illegal data value), got no reply")]),
]


class FaultySlaves(Conformance):
    """The model of the driver passes every check; with one fault, the checks
    that see it fail and say what was wrong; the values are restored all the same."""

    def test_the_model_passes_every_check(self):
        model, slave, before = self.model_slave()
        self.assertAllPass(*conformance(*TIMEOUT, *SCRATCH, f"127.0.0.1:{slave.port}"))
        self.assertRestored(model, before)

    def test_each_fault_is_named(self):
        self.assertEqual(set(DriverModel.FAULTS), {fault for fault, _ in FAULTS})
        # The runs mostly wait out timeouts: all of them at once.
        runs = []
        for fault, expected in FAULTS:
            model, slave, before = self.model_slave(fault)
            process = subprocess.Popen(
                [*POLL.wrapper, POLL.program, "--conformance", *TIMEOUT, *SCRATCH, f"127.0.0.1:{slave.port}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(lambda p=process: p.poll() is None and p.kill())
            runs.append((fault, expected, model, before, process))
        for fault, expected, model, before, process in runs:
            with self.subTest(fault):
                out, err = (stream.decode("latin-1") for stream in process.communicate(timeout=120))
                self.assertEqual(FAILED, process.returncode, f"{out}\n{err}")
                for check, text in expected:
                    self.assertIn(text, fail_text(out, check), f"{check}:\n{out}")
                    self.assertRegex(fail_text(out, check), r"\n     sent     \":")
                self.assertNotIn("NOT RESTORED", out)
                self.assertRestored(model, before)

    def test_a_fault_over_a_pty(self):
        line = SerialLine(self)
        model, _, before = self.model_slave("answers-other-station", serial_path=line.panel)
        status, out, _ = conformance(*TIMEOUT, *SCRATCH, line.master)
        self.assertEqual(FAILED, status, out)
        self.assertIn("expected no reply (the frame is for station 2)", fail_text(out, "other-station-read"))
        self.assertRestored(model, before)

    def test_a_stop_restores_what_was_written(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                model, slave, before = self.model_slave()
                # Stopped while the broadcasts wait out their timeout, when
                # all the writes of the quantities are behind it.
                broadcast = threading.Event()
                serve = slave.behaviour
                slave.behaviour = lambda r: (broadcast.set() if r.startswith(b":0006") else None) or serve(r)
                process = subprocess.Popen([POLL.program, "--conformance", "-o", "2", *SCRATCH,
                                            f"127.0.0.1:{slave.port}"],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertTrue(broadcast.wait(60))
                    self.assertTrue(before[0] != model.lw, "nothing written before the stop")
                    process.send_signal(sig)
                    out, err = process.communicate(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                out = out.decode()
                self.assertEqual(INCOMPLETE, process.returncode, f"{out}\n{err}")
                self.assertIn("; interrupted, the rest not run; restored: the", out)
                self.assertRegex(out, r"(?m)^SKIP broadcast-fc\d+ .* -- skipped: interrupted$")
                self.assertIn("PASS restore", out)
                self.assertRestored(model, before)
                slave.stop()


    def test_a_slave_that_stops_answering_is_not_restored_and_the_run_says_so(self):
        model, slave, before = self.model_slave()
        gone = threading.Event()
        serve = slave.behaviour
        slave.behaviour = lambda r: None if gone.is_set() or (r.startswith(b":0006") and gone.set()) else serve(r)
        status, out, err = conformance(*TIMEOUT, *SCRATCH, f"127.0.0.1:{slave.port}")
        self.assertEqual(NOT_RESTORED, status, f"{out}\n{err}")
        restore = fail_text(out, "restore")
        self.assertIn("not restored: the restore was given up: the slave stopped answering", restore)
        self.assertRegex(restore, r"register at address 1\d\d \(reference 1\d\d\) should hold 0x")
        self.assertIn("; NOT RESTORED, see the restore line above", out)


class BadOptions(unittest.TestCase):
    def test_bad_options(self):
        for args, message in [
            (("--conformance", "--scratch-words", "0:5", "127.0.0.1:1"), "bad --scratch-words \"0:5\""),
            (("--conformance", "--scratch-bits", "65530:8", "127.0.0.1:1"), "bad --scratch-bits"),
            (("--conformance", "--profile", "strict", "127.0.0.1:1"), "bad profile \"strict\": driver or generic"),
            (("--conformance", "127.0.0.1:1", "5"), "a conformance run takes no values to write"),
            (("--conformance", "-a", "0", "127.0.0.1:1"), "station 0 is the broadcast address"),
            (("--conformance", "-t", "0", "127.0.0.1:1"), "-t sets a poll's request"),
            (("--profile", "generic", "127.0.0.1:1"), "--profile belongs to a conformance run"),
        ]:
            with self.subTest(message):
                done = subprocess.run([POLL.program, *args], capture_output=True, timeout=30)
                self.assertEqual(BAD_OPTIONS, done.returncode)
                self.assertIn(message, done.stderr.decode())


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--wrapper", default="")
    known, rest = parser.parse_known_args()
    POLL.program = known.poll
    POLL.wrapper = shlex.split(known.wrapper)
    harness.CONFIG.program = known.panel
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
