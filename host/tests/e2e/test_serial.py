"""modbus-ascii-panel on a serial line: a pty pair made by socat stands in for
the cable, the program on one end, Debian's pymodbus (its ASCII framer) or raw
writes on the other.

A pty carries bytes, not characters on a line: baud rate, data bits and
parity mean nothing on it, and the kernel here refuses 7 data bits and parity
on a pty outright. So the master's end stays at the pty's own setting, and
the program's 7E1 is checked for what it can be on a pty: it is taken, named
in the start-up line, and the bytes pass.
"""

import errno
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from harness import (CONFIG, RSS_GROWTH_BOUND_KB, CounterWriter, Panel, frame, read_counter,
                     rss_kb)

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.transaction import ModbusAsciiFramer

STATION = 1


class SerialLine:
    """A socat pty pair: `panel` for the program, `master` for the master."""

    def __init__(self, test):
        if shutil.which("socat") is None:
            test.fail("socat is missing: install Debian's socat")
        self.folder = tempfile.mkdtemp(prefix="mas-serial-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.panel = os.path.join(self.folder, "panel")
        self.master = os.path.join(self.folder, "master")
        test.addCleanup(self.stop)
        self.test = test
        self.start()

    def start(self):
        """Makes the pair (again, after stop: the same paths, new ptys)."""
        self.socat = harness.start_process(
            ["socat", f"pty,raw,echo=0,link={self.panel}", f"pty,raw,echo=0,link={self.master}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.panel) and os.path.exists(self.master)):
            if self.socat.poll() is not None or time.monotonic() > deadline:
                self.test.fail("socat made no pty pair: " + self.socat.stderr.read().decode())
            time.sleep(0.02)

    def stop(self):
        if self.socat.poll() is None:
            self.socat.send_signal(signal.SIGTERM)
            try:
                self.socat.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.socat.kill()
                self.socat.wait()


class RawSerial:
    """The master's end of the line, written and read byte by byte."""

    def __init__(self, test, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        test.addCleanup(os.close, self.fd)
        self._pending = b""

    def write(self, data):
        os.write(self.fd, data)

    def reply(self, timeout=5):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                self._pending += os.read(self.fd, 4096)
        line, _, self._pending = self._pending.partition(b"\n")
        return line + b"\n"


def serial_master(test, line, **kwargs):
    client = ModbusSerialClient(line.master, framer=ModbusAsciiFramer, baudrate=19200,
                                timeout=2, **kwargs)
    test.assertTrue(client.connect(), "pymodbus could not open " + line.master)
    test.addCleanup(client.close)
    return client


class SerialLineTests(unittest.TestCase):
    def setUp(self):
        self.line = SerialLine(self)

    def ok(self, response):
        self.assertFalse(response.isError(), str(response))
        return response

    def test_reads_and_writes_of_both_areas_at_7e1(self):
        panel = Panel(self, "--serial", self.line.panel, "--baud", "19200", "--line", "7E1",
                      "--station", STATION)
        panel.wait_for(r"serving serial .*panel at 19200 7E1$")
        m = serial_master(self, self.line)
        self.ok(m.write_registers(10, [0x0102, 0xA0B0, 7], slave=STATION))
        self.ok(m.write_register(13, 0x7FFF, slave=STATION))
        self.assertEqual(self.ok(m.read_holding_registers(10, 4, slave=STATION)).registers,
                         [0x0102, 0xA0B0, 7, 0x7FFF])
        self.assertEqual(self.ok(m.read_input_registers(12, 2, slave=STATION)).registers,
                         [7, 0x7FFF])
        self.ok(m.write_coils(20, [True, True, False, True], slave=STATION))
        self.ok(m.write_coil(24, True, slave=STATION))
        self.assertEqual(self.ok(m.read_coils(20, 5, slave=STATION)).bits[:5],
                         [True, True, False, True, True])
        self.assertEqual(self.ok(m.read_discrete_inputs(22, 1, slave=STATION)).bits[0], False)
        panel.wait_for(r"LW 11 = 41136 \(0xA0B0\)$")
        panel.wait_for(r"LB 24 = 1$")

    def test_a_pty_that_refuses_the_line_is_told_after_the_settings_in_force(self):
        panel = Panel(self, "--serial", self.line.panel, "--line", "7E1", "--timestamps", "off")
        lines = panel.output.splitlines()
        told = [i for i, text in enumerate(lines) if " is a pseudo-terminal that refuses " in text]
        if not told:
            self.skipTest("this kernel's pty takes 7E1")
        self.assertRegex(lines[0], r"^modbus-ascii-panel \d")
        serving = [i for i, text in enumerate(lines) if text.startswith("serving serial ")]
        self.assertEqual(told, [serving[0] + 1], panel.output)
        self.assertRegex(lines[-1], r"^ready: ")

    def test_line_settings_default_to_the_drivers_parameter_text(self):
        panel = Panel(self, "--serial", self.line.panel)
        panel.wait_for(r"serving serial .*panel at 9600 8N1$")
        self.assertNotIn("refuses", panel.output)
        m = serial_master(self, self.line)
        self.ok(m.write_register(0, 42, slave=STATION))
        self.assertEqual(self.ok(m.read_holding_registers(0, 1, slave=STATION)).registers, [42])

    def test_exception_reply_and_broadcast(self):
        Panel(self, "--serial", self.line.panel, "--line", "7E1")
        m = serial_master(self, self.line, broadcast_enable=True)
        response = m.read_holding_registers(60000, 1, slave=STATION)
        self.assertTrue(response.isError(), str(response))
        self.assertEqual(response.exception_code, 2)
        m.write_register(5, 0x0505, slave=0)
        m.write_coil(6, True, slave=0)
        self.assertEqual(self.ok(m.read_holding_registers(5, 1, slave=STATION)).registers,
                         [0x0505])
        self.assertEqual(self.ok(m.read_coils(6, 1, slave=STATION)).bits[0], True)

    def test_frame_written_in_pieces(self):
        panel = Panel(self, "--serial", self.line.panel, "--trace")
        raw = RawSerial(self, self.line.master)
        request = frame("01060003ABCD")
        for size in (1, 4, 7):
            with self.subTest(piece_size=size):
                for at in range(0, len(request), size):
                    raw.write(request[at:at + size])
                    time.sleep(0.02)
                self.assertEqual(raw.reply(), request)
        raw.write(frame("010300030001"))
        self.assertEqual(raw.reply(), frame("010302ABCD"))
        self.assertNotIn("dropped", panel.output)

    def test_serial_and_tcp_share_the_panels_memory(self):
        panel = Panel(self, "--serial", self.line.panel, "--listen", "127.0.0.1:0")
        panel.wait_for(r"serving serial ")
        self.assertIsNotNone(panel.port)
        m = serial_master(self, self.line)
        self.ok(m.write_register(77, 0x1357, slave=STATION))
        tcp = ModbusTcpClient("127.0.0.1", port=panel.port, framer=ModbusAsciiFramer, timeout=3)
        self.assertTrue(tcp.connect())
        self.addCleanup(tcp.close)
        self.assertEqual(self.ok(tcp.read_holding_registers(77, 1, slave=STATION)).registers,
                         [0x1357])

    def test_device_in_use_by_another_program_is_refused_at_start(self):
        first = Panel(self, "--serial", self.line.panel)
        second = Panel(self, "--serial", self.line.panel, wait_ready=False)
        self.assertEqual(second.finished(), 1)
        self.assertIn(f"cannot open the serial device {self.line.panel}: it is in use by "
                      "another program", second.errors)
        self.assertEqual(first.stop(), 0)

    def test_device_that_goes_away_and_comes_back_while_tcp_is_served_under_load(self):
        state = os.path.join(self.line.folder, "panel.state")
        panel = Panel(self, "--serial", self.line.panel, "--listen", "127.0.0.1:0",
                      "--state", state, "--quiet")
        panel.wait_for(r"serving serial ")
        m = serial_master(self, self.line)
        self.ok(m.write_register(77, 0x1357, slave=STATION))
        m.close()
        load = CounterWriter(panel.port)
        load.start()
        self.addCleanup(load.finish)

        self.line.stop()
        panel.wait_for(rf"serial {self.line.panel}: the device went away \(.*\); opening it "
                       r"again after 0\.5 s, then at doubling intervals up to every 5 s$")
        served_at_loss = load.answered()
        time.sleep(2.0)  # tries at 0.5 and 1.5 s find no device
        self.assertGreater(load.answered() - served_at_loss, 20, "TCP not served in the outage")
        self.line.start()
        back = panel.wait_for(rf"serial {self.line.panel}: the device is back after [\d.]+ s "
                              r"\((\d+) tries\); serving it again at 9600 8N1$", timeout=15)
        self.assertGreaterEqual(int(back.group(1)), 3)

        m = serial_master(self, self.line)
        self.assertEqual(self.ok(m.read_holding_registers(77, 1, slave=STATION)).registers,
                         [0x1357])
        self.ok(m.write_register(78, 0x2468, slave=STATION))
        load.finish()
        self.assertIsNone(load.failure)
        self.assertEqual(panel.stop(), 0)
        self.assertEqual(panel.output.count("went away"), 1, panel.output)
        self.assertEqual(panel.output.count("is back"), 1, panel.output)
        # Standard error tells the loss and the return, and nothing else.
        self.assertEqual(len(panel.errors.splitlines()), 2, panel.errors)
        self.assertEqual(panel.errors.count("went away"), 1, panel.errors)
        self.assertEqual(panel.errors.count("is back"), 1, panel.errors)

        again = Panel(self, "--listen", "127.0.0.1:0", "--state", state)
        self.assertEqual(read_counter(self, again), load.next - 1)
        tcp = ModbusTcpClient("127.0.0.1", port=again.port, framer=ModbusAsciiFramer, timeout=3)
        self.assertTrue(tcp.connect())
        self.addCleanup(tcp.close)
        self.assertEqual(self.ok(tcp.read_holding_registers(77, 2, slave=STATION)).registers,
                         [0x1357, 0x2468])

    def test_master_that_does_not_take_its_replies(self):
        """A master that sends 127-word reads without pause and reads nothing
        fills the line's buffer: the device is not taken for gone, the
        replies held back stay bounded (later ones are dropped, told once),
        and once the master reads again it is answered."""
        panel = Panel(self, "--serial", self.line.panel, "--quiet")
        panel.wait_for(r"serving serial ")
        grown_from = rss_kb(panel.process.pid)
        flood = os.open(self.line.master, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, flood)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                os.write(flood, frame("01030000007F") * 100)
            except BlockingIOError:
                time.sleep(0.001)
        panel.wait_for(rf"serial {self.line.panel}: the master left \d+ bytes of replies "
                       r"untaken, more than the 65536 a master may; its replies are dropped "
                       r"until it has taken them$")
        if not CONFIG.sanitized:
            self.assertLess(rss_kb(panel.process.pid) - grown_from, RSS_GROWTH_BOUND_KB,
                            "resident set grew by this many KB")

        # The line may still be full the other way: never wait on a write.
        raw = RawSerial(self, self.line.master)
        os.set_blocking(raw.fd, False)
        request = frame("010300000001")
        answered = False
        deadline = time.monotonic() + 20
        while not answered and time.monotonic() < deadline:
            try:
                raw.write(request)
            except BlockingIOError:
                pass
            while (reply := raw.reply(timeout=0.5)) is not None:
                answered = answered or reply.startswith(b":010302")
        self.assertTrue(answered, "the master got no answer once it read again")
        panel.wait_for(rf"serial {self.line.panel}: the master takes its replies again; "
                       r"\d+ replies were dropped$")
        self.assertNotIn("went away", panel.output)
        self.assertEqual(panel.stop(), 0)

    def test_serial_only_panel_waits_for_its_device_to_come_back(self):
        panel = Panel(self, "--serial", self.line.panel)
        m = serial_master(self, self.line)
        self.ok(m.write_register(5, 0x0505, slave=STATION))
        m.close()
        self.line.stop()
        panel.wait_for(rf"serial {self.line.panel}: the device went away ")
        self.line.start()
        panel.wait_for(rf"serial {self.line.panel}: the device is back ", timeout=15)
        m = serial_master(self, self.line)
        self.assertEqual(self.ok(m.read_holding_registers(5, 1, slave=STATION)).registers,
                         [0x0505])
        self.assertEqual(panel.stop(), 0)


TIOCGEXCL = 0x80045440  # Linux: whether a terminal is held exclusively

HOLD_AS_CONTROLLING_TERMINAL = """
import os, sys
try:
    os.setsid()
except PermissionError:
    pass  # a session leader already
fd = os.open(sys.argv[1], os.O_RDWR)  # no O_NOCTTY: it becomes this session's terminal
print(os.getsid(0), flush=True)
sys.stdin.read()
"""


class TerminalPair:
    """A pty pair made here: `master` is the far end (a person's keyboard and
    screen), `slave` the terminal at `name`."""

    def __init__(self, test):
        self.master, self.slave = os.openpty()
        self.name = os.ttyname(self.slave)
        self._open = [self.master, self.slave]
        test.addCleanup(self.close)

    def close_master(self):
        os.close(self.master)
        self._open.remove(self.master)

    def close(self):
        for fd in self._open:
            os.close(fd)
        self._open = []


def point(link, target):
    """Makes link lead to target, in one step, as a re-created link does."""
    temporary = link + ".new"
    os.symlink(target, temporary)
    os.replace(temporary, link)


class Terminals(unittest.TestCase):
    """What the program takes as its serial device: never a terminal that is
    some session's controlling terminal (the pty of someone's shell, which a
    lost pty's number or path may lead to), at start or on a reopen; and
    what it holds, it holds exclusively. A terminal let go by its session is
    a free device again and is taken."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mas-terminal-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.link = os.path.join(self.folder, "panel")

    def hold(self, pair):
        """A session that has pair's terminal as its controlling terminal;
        returns the process (its standard input closed ends it) and its session."""
        session = harness.start_process(["/usr/bin/python3", "-c", HOLD_AS_CONTROLLING_TERMINAL,
                                         pair.name], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        sid = session.stdout.readline().decode().strip()
        self.assertTrue(sid.isdigit(), "the session did not take the terminal")
        return session, int(sid)

    def assert_exclusive(self, path):
        try:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as error:  # not root: the exclusive hold refuses the open
            self.assertEqual(error.errno, errno.EBUSY, str(error))
            return
        try:
            held = struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0]
        finally:
            os.close(fd)
        self.assertEqual(held, 1, f"{path} is not held exclusively")

    def assert_untouched(self, pair, settings):
        self.assertEqual(termios.tcgetattr(pair.slave), settings,
                         f"the settings of {pair.name} were changed")
        # What is typed reaches the session's terminal, not the program.
        os.write(pair.master, b"echo typed\n")
        ready, _, _ = select.select([pair.slave], [], [], 5)
        self.assertTrue(ready, "the keystrokes did not reach the terminal")
        self.assertEqual(os.read(pair.slave, 100), b"echo typed\n")
        # Its echo, on the screen by the time the line was read, is cleared.
        os.set_blocking(pair.master, False)
        self.assertEqual(os.read(pair.master, 100), b"echo typed\r\n")
        os.set_blocking(pair.master, True)

    def test_someones_terminal_is_refused_at_start(self):
        pair = TerminalPair(self)
        session, sid = self.hold(pair)
        settings = termios.tcgetattr(pair.slave)
        for device in (pair.name, self.link):
            with self.subTest(device=device):
                point(self.link, pair.name)
                panel = Panel(self, "--serial", device, wait_ready=False)
                self.assertEqual(panel.finished(), 1)
                self.assertIn(f"cannot open the serial device {device}: {pair.name} is the "
                              f"controlling terminal of session {sid} (python3), someone's "
                              "terminal and not a free line; it is left alone", panel.errors)
                self.assert_untouched(pair, settings)
        session.stdin.close()
        session.wait(timeout=10)

    def test_lost_device_whose_path_now_leads_to_someones_terminal(self):
        first = TerminalPair(self)
        point(self.link, first.name)
        panel = Panel(self, "--serial", self.link, "--quiet")
        panel.wait_for(rf"serving serial {re.escape(self.link)} ")
        self.assert_exclusive(self.link)

        # A shell's terminal, and the device's path made to lead to it
        # before the device is lost: the program finds it on its first try.
        shell = TerminalPair(self)
        session, sid = self.hold(shell)
        settings = termios.tcgetattr(shell.slave)
        point(self.link, shell.name)
        first.close_master()
        panel.wait_for(rf"serial {re.escape(self.link)}: the device went away ")
        panel.wait_for(rf"serial {re.escape(self.link)}: {re.escape(shell.name)} is the "
                       rf"controlling terminal of session {sid} \(python3\), someone's terminal: "
                       r"it is not taken; trying again up to every 5 s$")
        self.assert_untouched(shell, settings)
        self.assertNotIn("is back", panel.output)

        # The session ends: the terminal is a free device at the path, taken.
        session.stdin.close()
        session.wait(timeout=10)
        panel.wait_for(rf"serial {re.escape(self.link)}: the device is back after [\d.]+ s ",
                       timeout=15)
        self.assert_exclusive(self.link)
        os.write(shell.master, frame("010300000001"))
        reply = b""
        while not reply.endswith(b"\n"):
            ready, _, _ = select.select([shell.master], [], [], 5)
            self.assertTrue(ready, "no reply from the device taken back")
            reply += os.read(shell.master, 100)
        self.assertEqual(reply, frame("0103020000"))
        self.assertEqual(panel.output.count("someone's terminal"), 1, panel.output)
        self.assertEqual(panel.stop(), 0)


if __name__ == "__main__":
    harness.main()
