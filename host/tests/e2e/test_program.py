"""modbus-ascii-panel as a program: finding and loading the driver, the
station, clean shutdown on signals, the memory image kept in a state file,
and a clear message with a non-zero exit for everything that goes wrong."""

import ctypes.util
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import CONFIG, RSS_GROWTH_BOUND_KB, Panel, RawClient, frame

from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusAsciiFramer

STATE_FILE_SIZE = 20 + 60001 + 120002 + 20


def master(test, panel):
    client = ModbusTcpClient("127.0.0.1", port=panel.port, framer=ModbusAsciiFramer, timeout=3)
    test.assertTrue(client.connect())
    test.addCleanup(client.close)
    return client


class Failures(unittest.TestCase):
    """Each failure: exit status, and a message on standard error naming what
    failed."""

    def fails(self, *args, status=1, mentions=(), driver=None):
        panel = Panel(self, *args, driver=driver, wait_ready=False)
        self.assertEqual(panel.finished(), status, panel.output + panel.errors)
        for text in mentions:
            self.assertIn(text, panel.errors)
        self.assertNotIn("listening", panel.output)
        return panel

    def test_bad_arguments(self):
        for args, mentions in [
            (["--frobnicate"], "Unknown option 'frobnicate'"),
            (["--station", "300"], "--station 300"),
            (["--listen", "localhost"], "--listen localhost"),
            (["--line", "7X1"], "--line 7X1"),
            (["--state"], "Missing value after '--state'"),
            (["--station", "3", "--property", "0#0#3#0#0"], "give one of them"),
            (["--property", "0#0#9"], "--property 0#0#9: 3 values; expected at least five"),
            (["--property", "0#0#nine#0#0"], 'the third value, the station, is "nine"'),
            (["--property", "0#0#0#0#0"], 'the third value, the station, is "0"'),
            (["--property", "x#0#9#0#0"], 'the first value is "x": expected a whole number'),
        ]:
            with self.subTest(args):
                self.fails(*args, status=2, mentions=[mentions, "--help"])

    def test_help_and_version(self):
        panel = Panel(self, "--help", wait_ready=False)
        self.assertEqual(panel.finished(), 0)
        self.assertIn("--listen <[ADDR:]PORT>", panel.output)
        self.assertIn("(default 1000)", panel.output)
        panel = Panel(self, "--version", wait_ready=False)
        self.assertEqual(panel.finished(), 0)
        self.assertRegex(panel.output, r"^modbus-ascii-panel \d+\.\d+\.\d+$")
        if CONFIG.version:
            self.assertEqual(panel.output, f"modbus-ascii-panel {CONFIG.version}")

    def test_driver_that_does_not_exist(self):
        path = os.path.join(tempfile.gettempdir(), "no-such-dir", "libmodbus_ascii_slave.so.1")
        self.fails(driver=path, mentions=["cannot load the driver library " + path])

    def test_library_that_is_no_driver(self):
        libc = ctypes.util.find_library("c")
        self.assertIsNotNone(libc)
        self.fails(driver=libc, mentions=[
            f"the driver library {libc} lacks intf_initProperty, "
            "intf_setAddrValueChangeCallBack, intf_dealRcvFrame, intf_getSendFrame, "
            "intf_getDriverParameter"])

    def test_file_that_is_no_library(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "libmodbus_ascii_slave.so.1")
        with open(path, "w") as f:
            f.write("not a library\n")
        self.fails(driver=path, mentions=["cannot load the driver library " + path])

    def test_port_in_use(self):
        # Another program's listener, and a client connection whose local
        # port is the one asked for: only the first is said to listen.
        with socket.socket() as taken, socket.socket() as server, socket.socket() as client:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            client.bind(("127.0.0.1", 0))
            client.connect(server.getsockname())
            for port, why in [
                (taken.getsockname()[1], "another program listens on it"),
                (client.getsockname()[1],
                 "no program listens on it, but a connection has it as its local port"),
            ]:
                with self.subTest(why):
                    self.fails("--listen", "127.0.0.1:0", "--listen", f"127.0.0.1:{port}",
                               mentions=[f"cannot listen on 127.0.0.1:{port}: port {port} is in "
                                         f"use ({why}); choose another with --listen"])

    def test_serial_device_that_cannot_be_opened(self):
        device = os.path.join(tempfile.gettempdir(), "no-such-tty")
        self.fails("--serial", device, mentions=[f"cannot open the serial device {device}"])

    def test_state_file_in_a_missing_folder(self):
        path = os.path.join(tempfile.gettempdir(), "no-such-dir", "panel.state")
        folder = os.path.dirname(path)
        self.fails("--listen", "127.0.0.1:0", "--state", path,
                   mentions=[f"cannot keep the state file {path}: the folder {folder} does not "
                             f"exist: create it for this user first (sudo install -d -o "
                             f"{pwd.getpwuid(os.geteuid()).pw_name} {folder})"])


class SettingsInForce(unittest.TestCase):
    """The start-up lines name what the options set, and nothing else."""

    def test_banner_shows_each_setting_in_force(self):
        folder = tempfile.mkdtemp(prefix="mas-banner-")
        self.addCleanup(shutil.rmtree, folder)
        state = os.path.join(folder, "panel.state")
        for args, present, absent in [
            (["--listen", "127.0.0.1:0", "--station", "7"],
             [r'property text "0#0#7#0#0": station 7$', r"listening on tcp 127\.0\.0\.1:\d+$",
              r"no state file \(--state\)", r"ready: trace off, value changes shown"],
             ["8888", "serving serial"]),
            (["--listen", "127.0.0.1:0", "--property", "0#0#9#0#0", "--trace", "--quiet"],
             [r'property text "0#0#9#0#0": station 9$', r"ready: trace on, value changes not shown"],
             []),
            # A port alone is on loopback.
            (["--listen", "0"], [r"listening on tcp 127\.0\.0\.1:\d+$"], []),
            (["--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--state", state],
             [r"listening on tcp 127\.0\.0\.1:\d+$", r"listening on tcp \[::1\]:\d+$",
              f"no state file {state} yet"], []),
        ]:
            with self.subTest(args):
                panel = Panel(self, *args)
                start_up = panel.output
                for pattern in present:
                    self.assertRegex(start_up, "(?m)" + pattern)
                for text in absent:
                    self.assertNotIn(text, start_up)
                self.assertEqual(len(re.findall("(?m)listening on tcp ", start_up)),
                                 args.count("--listen"))
                self.assertEqual(panel.stop(), 0)


    def test_config_file_and_lines_without_time_stamps(self):
        folder = tempfile.mkdtemp(prefix="mas-config-")
        self.addCleanup(shutil.rmtree, folder)
        config = os.path.join(folder, "panel.conf")
        with open(config, "w") as f:
            f.write("; as the service reads it\nlisten=127.0.0.1:0\nstation=5\ntrace=true\n"
                    "timestamps=off\n")
        panel = Panel(self, "--config", config, "--quiet")
        self.assertRegex(panel.output, rf"(?m)^options from {re.escape(config)} and the command "
                                       r"line$")
        self.assertRegex(panel.output, r'(?m)^driver .* property text "0#0#5#0#0": station 5$')
        self.assertRegex(panel.output, r"(?m)^ready: trace on, value changes not shown")
        client = RawClient(self, panel.port)
        client.send(frame("050300000001"))
        self.assertEqual(client.reply(), frame("0503020000"))
        panel.wait_for(r'^tcp 127\.0\.0\.1:\d+ rx ":050300000001F7\\r\\n" result 6')
        self.assertEqual(panel.stop(), 0)
        self.assertRegex(panel.output, r"(?m)^  frames received +1$")
        self.assertNotRegex(panel.output, r"(?m)^\d{4}-\d\d-\d\d ")

        with open(config, "a") as f:
            f.write("colour=blue\n")
        refused = Panel(self, "--config", config, wait_ready=False)
        self.assertEqual(refused.finished(), 2)
        self.assertRegex(refused.errors,
                         rf"colour on line \d+ of the config file {config}: there is no such option")


def run_to_end(test, args, timeout=30):
    """Runs the program with args (str or bytes) to its end; returns its exit
    status, standard error and the peak of its resident set in KB. A run
    that does not end by itself within timeout is killed and fails the test."""
    command = CONFIG.wrapper + [CONFIG.program] + (["--driver", CONFIG.driver]
                                                   if CONFIG.driver else []) + args
    with tempfile.TemporaryFile() as errors:
        process = harness.start_process(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=errors)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                os.killpg(process.pid, signal.SIGKILL)
                os.wait4(process.pid, 0)
                test.fail(f"{args!r} still ran after {timeout} s: it was not refused")
            time.sleep(0.05)
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        return process.returncode, errors.read().decode("utf-8", "replace"), usage.ru_maxrss


class FilesAsNamed(unittest.TestCase):
    """The settings file and the state file are the files the user named, read
    as written: a file too long for settings is refused before it is read
    (a file too long for one read is no empty file), bytes that would alter a
    value are refused with their line, a name that is not UTF-8 is refused,
    and a symbolic link loop is told as one. None of them starts the service,
    and none costs more memory than a small file does."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mas-files-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def settings(self, name, content=b"", size=None, repeat=1):
        """A file of content, `repeat` times, grown to size when given (with
        a hole: the size costs no disk). Written piece by piece: the test's
        own memory is counted in the program's peak (it is the program's
        until the program starts)."""
        path = self.path(name)
        with open(path, "wb") as f:
            for _ in range(repeat):
                f.write(content)
            if size is not None:
                f.truncate(size)
        return path

    def test_refusals(self):
        loop_a, loop_b = self.path("a.conf"), self.path("b.conf")
        os.symlink(loop_b, loop_a)
        os.symlink(loop_a, loop_b)
        state_loop_a, state_loop_b = self.path("a.state"), self.path("b.state")
        os.symlink(state_loop_b, state_loop_a)
        os.symlink(state_loop_a, state_loop_b)
        unnamed = os.fsencode(self.folder) + b"/\xffpanel.state"
        cases = [
            ("100 MB of comment lines",
             lambda: ["--config", self.settings("long.conf", b";\n" * 65536, repeat=800)],
             2, "it is 104857600 bytes, more than the 1048576 (1 MiB) a settings file may have"),
            ("1 MiB of comment lines, read to its last line",
             lambda: ["--config", self.settings("full.conf", b";\n" * 524283 + b"station=0\n")],
             2, "station=0 in {folder}/full.conf: expected a station number"),
            ("a file over 2 GiB",
             lambda: ["--config", self.settings("huge.conf", b"station=7\n", (2 << 30) + 4096)],
             2, "it is 2147487744 bytes, more than the 1048576 (1 MiB)"),
            ("a NUL inside a value",
             lambda: ["--config", self.settings("nul.conf", b"listen=127.0.0.1:0\nstation=3\x004\n")],
             2, 'line 2 of the config file {folder}/nul.conf, "station=3\\x004": a NUL byte'),
            ("CR-only line ends",
             lambda: ["--config", self.settings("cr.conf", b"listen=127.0.0.1:0\rstation=3\r")],
             2, 'line 1 of the config file {folder}/cr.conf, "listen=127.0.0.1:0\\rstation=3'
                '\\r": a CR (\\r) that ends no line'),
            ("a state file name in the settings file that is not UTF-8",
             lambda: ["--config", self.settings("name.conf", b"listen=127.0.0.1:0\nstate="
                                                + unnamed + b"\n")],
             2, "bytes that are not UTF-8"),
            ("a settings file that is a symbolic link loop",
             lambda: ["--config", loop_a],
             2, f"cannot read the config file {loop_a}: a symbolic link loop (ELOOP)"),
            ("a state file that is a symbolic link loop",
             lambda: ["--listen", "127.0.0.1:0", "--state", state_loop_a],
             1, f"refusing the state file {state_loop_a}: a symbolic link loop (ELOOP)"),
            ("a state file name that is not UTF-8",
             lambda: [b"--listen", b"127.0.0.1:0", b"--state", unnamed],
             2, 'is not UTF-8 text: a file named in it would be another file'),
        ]
        # What a refusal costs with a small file: the program and the driver.
        _, _, small_peak_kb = run_to_end(
            self, ["--config", self.settings("small.conf", b"station=0\n")])
        for name, args, status, mentions in cases:
            with self.subTest(name):
                got, errors, peak_kb = run_to_end(self, args())
                self.assertEqual(got, status, errors)
                self.assertIn(mentions.format(folder=self.folder), errors)
                if not CONFIG.sanitized:
                    self.assertLess(peak_kb - small_peak_kb, RSS_GROWTH_BOUND_KB,
                                    "peak resident set grew by this many KB")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["a.conf", "b.conf", "a.state", "b.state", "long.conf",
                                 "huge.conf", "full.conf", "nul.conf", "cr.conf", "name.conf", "small.conf"]),
                         "a file was made under another name than the one given")


class Lifecycle(unittest.TestCase):
    def test_default_driver_is_the_library_beside_the_program(self):
        panel = Panel(self, "--listen", "127.0.0.1:0")
        expected = os.path.join(os.path.dirname(os.path.abspath(CONFIG.program)),
                                "libmodbus_ascii_slave.so.1")
        panel.wait_for(f"driver {expected} loaded")

    def test_driver_named_on_the_command_line(self):
        if not CONFIG.driver:
            self.skipTest("no --driver given to the suite")
        copy_folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, copy_folder)
        copy = os.path.join(copy_folder, "driver-copy.so")
        shutil.copy(CONFIG.driver, copy)
        panel = Panel(self, "--listen", "127.0.0.1:0", driver=copy)
        panel.wait_for(f"driver {copy} loaded")
        self.assertFalse(master(self, panel).write_register(1, 5, slave=1).isError())

    def test_listens_on_the_drivers_default_port_when_not_told_otherwise(self):
        try:
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 8888))
        except OSError:
            self.skipTest("port 8888 is taken on this machine")
        panel = Panel(self)
        self.assertEqual(panel.port, 8888)
        panel.wait_for(r"listening on tcp 127\.0\.0\.1:8888$")

    def test_station_and_property_text(self):
        for args, station in [(["--station", "7"], 7), (["--property", "1#2#9#4#5"], 9),
                              ([], 1)]:
            with self.subTest(args):
                panel = Panel(self, "--listen", "127.0.0.1:0", *args)
                client = RawClient(self, panel.port)
                other = 2 if station == 1 else 1
                client.send(frame(f"{other:02X}0300000001"))
                client.send(frame(f"{station:02X}0300000001"))
                self.assertEqual(client.reply(), frame(f"{station:02X}03020000"))
                self.assertIsNone(client.reply(timeout=0.2))

    def test_sigint_and_sigterm_stop_cleanly(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                panel = Panel(self, "--listen", "127.0.0.1:0")
                client = RawClient(self, panel.port)
                client.send(frame("010300000001"))
                self.assertIsNotNone(client.reply())
                client.send(b":0103")  # a partial frame, dropped at shutdown
                panel.wait_for("listening")
                self.assertEqual(panel.stop(sig), 0)
                self.assertIn(f"stopping on {sig.name}", panel.output)
                counters = harness.parse_counters(panel.output.splitlines())
                self.assertEqual(counters["frames received"], 1)
                self.assertEqual(counters["replies sent"], 1)
                self.assertEqual(counters["partial frames dropped"], 1)
                self.assertTrue(client.closed_by_peer())
                self.assertEqual(panel.errors, "")


class StateFile(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mas-state-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.path = os.path.join(self.folder, "panel.state")

    def run_panel(self):
        return Panel(self, "--listen", "127.0.0.1:0", "--state", self.path)

    def test_memory_image_survives_a_restart(self):
        first = self.run_panel()
        first.wait_for("start zeroed")
        m = master(self, first)
        self.assertFalse(m.write_registers(0, [0x1111, 0x2222], slave=1).isError())
        self.assertFalse(m.write_register(60000, 0xFEDC, slave=1).isError())
        self.assertFalse(m.write_coils(59990, [True] * 10, slave=1).isError())
        self.assertFalse(m.write_coil(60000, True, slave=1).isError())
        m.close()
        self.assertEqual(first.stop(), 0)
        self.assertEqual(os.listdir(self.folder), ["panel.state"])
        self.assertEqual(os.path.getsize(self.path), STATE_FILE_SIZE)

        second = self.run_panel()
        second.wait_for("loaded from " + self.path)
        m = master(self, second)
        self.assertEqual(m.read_holding_registers(0, 3, slave=1).registers, [0x1111, 0x2222, 0])
        self.assertEqual(m.read_coils(59990, 10, slave=1).bits[:10], [True] * 10)
        # Address 60,000 cannot be read; a write of the value it holds
        # changes nothing and is not reported.
        self.assertFalse(m.write_register(60000, 0xFEDC, slave=1).isError())
        self.assertFalse(m.write_coil(60000, True, slave=1).isError())
        self.assertFalse(m.write_register(60000, 0x0001, slave=1).isError())
        second.wait_for(r"LW 60000 = 1 \(0x0001\)")
        self.assertNotIn("LW 60000 = 65244", second.output)
        self.assertNotIn("LB 60000", second.output)
        m.close()
        self.assertEqual(second.stop(), 0)

    def damage_and_expect_refusal(self, damage, mentions):
        first = self.run_panel()
        self.assertFalse(master(self, first).write_register(3, 3, slave=1).isError())
        self.assertEqual(first.stop(), 0)
        with open(self.path, "rb") as f:
            good = f.read()
        damaged = damage(good)
        with open(self.path, "wb") as f:
            f.write(damaged)

        refused = Panel(self, "--listen", "127.0.0.1:0", "--state", self.path, wait_ready=False)
        self.assertEqual(refused.finished(), 1)
        self.assertIn(f"refusing the state file {self.path}: ", refused.errors)
        self.assertIn(mentions, refused.errors)
        self.assertIn("left as it is", refused.errors)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(os.listdir(self.folder), ["panel.state"])

    def test_truncated_file_is_refused_and_left_alone(self):
        self.damage_and_expect_refusal(lambda good: good[:-1], "truncated")

    def test_damaged_file_is_refused_and_left_alone(self):
        def flip(good):
            changed = bytearray(good)
            changed[20 + 60001 + 6] ^= 0x01  # LW word 3
            return bytes(changed)
        self.damage_and_expect_refusal(flip, "damaged")

    def test_other_file_is_refused_and_left_alone(self):
        self.damage_and_expect_refusal(lambda good: b"LW 3 = 3\n", "not a state file")


if __name__ == "__main__":
    harness.main()
