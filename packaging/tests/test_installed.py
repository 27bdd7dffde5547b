"""The host program as the package installs it: run from its installed path
with its installed settings file, finding its installed driver by itself,
read and written by pymodbus and by the installed modbus-ascii-poll.

Command line: --root DIR (where the packages were unpacked), the harness's
--program and --wrapper, then unittest's own arguments.
"""

import argparse
import os
import pwd
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "host", "tests", "e2e"))
import harness  # noqa: E402
from harness import Panel  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402
from pymodbus.transaction import ModbusAsciiFramer  # noqa: E402

ROOT = None
STATION = 1


class InstalledPanel(unittest.TestCase):
    """The installed program, its driver and its settings file work together."""

    def setUp(self):
        self.config = os.path.join(ROOT, "etc", "modbus-ascii-panel", "modbus-ascii-panel.conf")
        self.assertTrue(os.path.isfile(self.config), f"{self.config} is not installed")
        state_dir = tempfile.TemporaryDirectory()
        self.addCleanup(state_dir.cleanup)
        self.state = os.path.join(state_dir.name, "panel.state")

    def start(self):
        # The settings file names the service's state folder and a fixed
        # port; a test takes a free port and a state file of its own.
        panel = Panel(self, "--config", self.config,
                      "--listen", "127.0.0.1:0", "--state", self.state)
        client = ModbusTcpClient("127.0.0.1", port=panel.port, framer=ModbusAsciiFramer,
                                 timeout=3)
        self.assertTrue(client.connect(), "pymodbus could not connect")
        self.addCleanup(client.close)
        return panel, client

    def test_installed_program_loads_its_installed_driver_and_serves_reads(self):
        panel, client = self.start()
        self.assertIn(os.path.join(ROOT, "usr", "lib"), panel.output,
                      "the program did not load the driver installed beside it")
        self.assertIn(f"options from {self.config}", panel.output)
        # The settings file turns the time stamps off (the journal adds them).
        self.assertRegex(panel.output, r"(?m)^listening on tcp ")
        written = client.write_registers(7, [0x1234, 0xBEEF], slave=STATION)
        self.assertFalse(written.isError(), str(written))
        read = client.read_holding_registers(7, 2, slave=STATION)
        self.assertFalse(read.isError(), str(read))
        self.assertEqual(read.registers, [0x1234, 0xBEEF])
        self.assertEqual(panel.stop(), 0, panel.errors)

    def test_installed_poll_reads_what_was_written(self):
        panel, client = self.start()
        self.assertFalse(client.write_register(41, 0xA55A, slave=STATION).isError())
        poll = os.path.join(ROOT, "usr", "bin", "modbus-ascii-poll")
        # Reference 42 is protocol address 41.
        read = subprocess.run(harness.CONFIG.wrapper + [
            poll, "-a", str(STATION), "-t", "4:hex", "-r", "42", "-1", f"127.0.0.1:{panel.port}"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(read.returncode, 0, read.stdout + read.stderr)
        self.assertRegex(read.stdout, r"(?m)^\[42\]: 0xA55A$")

    def test_every_key_of_the_settings_file_is_an_option_of_the_program(self):
        # Commented keys too: they are what an administrator turns on.
        with open(self.config, encoding="utf-8") as settings:
            keys = re.findall(r"(?m)^;?([a-z][a-z-]*)=", settings.read())
        self.assertIn("listen", keys)
        usage = subprocess.run(harness.CONFIG.wrapper + [harness.CONFIG.program, "--help"],
                               capture_output=True, text=True, timeout=60, check=True).stdout
        for key in keys:
            self.assertIsNotNone(re.search(rf"(?m)^\s+--{key} ", usage),
                                 f"{key}= in {self.config} is no option of the program")

    def test_the_units_command_outside_systemd_says_how_to_make_the_state_folder(self):
        # Only systemd makes the state folder (StateDirectory=): run by
        # hand, the unit's own command stops and says how to make it.
        state_dir = "/var/lib/modbus-ascii-panel"
        if os.path.exists(state_dir):
            self.skipTest(f"{state_dir} exists on this machine")
        unit = os.path.join(ROOT, "lib", "systemd", "system", "modbus-ascii-panel.service")
        with open(unit, encoding="utf-8") as f:
            command = re.search(r"(?m)^ExecStart=(.*)$", f.read()).group(1).split()
        self.assertEqual(command[1:],
                         ["--config", "/etc/modbus-ascii-panel/modbus-ascii-panel.conf"])
        run = subprocess.run(harness.CONFIG.wrapper + [
            os.path.join(ROOT, command[0].lstrip("/")), "--config", self.config],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        user = pwd.getpwuid(os.geteuid()).pw_name
        self.assertIn(f"cannot keep the state file {state_dir}/panel.state: the folder "
                      f"{state_dir} does not exist: create it for this user first "
                      f"(sudo install -d -o {user} {state_dir}), or name another with --state; "
                      "run as the service, systemd creates its state folder", run.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--root", required=True)
    known, rest = parser.parse_known_args()
    ROOT = os.path.abspath(known.root)
    sys.argv = [sys.argv[0]] + rest
    harness.main()
