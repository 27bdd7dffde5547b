"""The host program as the package installs it: run from its installed path,
finding its installed driver by itself, read and written by pymodbus.

Command line: --root DIR (where the packages were unpacked), the harness's
--program and --wrapper, then unittest's own arguments.
"""

import argparse
import os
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
        panel = Panel(self, "--listen", "127.0.0.1:0", "--state", self.state)
        client = ModbusTcpClient("127.0.0.1", port=panel.port, framer=ModbusAsciiFramer,
                                 timeout=3)
        self.assertTrue(client.connect(), "pymodbus could not connect")
        self.addCleanup(client.close)
        return panel, client

    def test_installed_program_loads_its_installed_driver_and_serves_reads(self):
        panel, client = self.start()
        self.assertIn(os.path.join(ROOT, "usr", "lib"), panel.output,
                      "the program did not load the driver installed beside it")
        written = client.write_registers(7, [0x1234, 0xBEEF], slave=STATION)
        self.assertFalse(written.isError(), str(written))
        read = client.read_holding_registers(7, 2, slave=STATION)
        self.assertFalse(read.isError(), str(read))
        self.assertEqual(read.registers, [0x1234, 0xBEEF])
        self.assertEqual(panel.stop(), 0, panel.errors)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--root", required=True)
    known, rest = parser.parse_known_args()
    ROOT = os.path.abspath(known.root)
    sys.argv = [sys.argv[0]] + rest
    harness.main()
