"""The README's run command, scripts/run, as a user types it: it builds the
program and starts it with the trace on and the user's own options, which
replace the program's defaults where they cover them."""

import os
import unittest

import harness
from harness import Panel, RawClient, frame

# The first run builds build/run.
BUILD_TIMEOUT = 900


def run_command():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "..", "scripts", "run")


class RunCommand(unittest.TestCase):
    def test_users_options_pass_through(self):
        for args, station in [(["--listen", "127.0.0.1:0", "--station", "7"], 7),
                              (["--property", "0#0#9#0#0", "--listen", "127.0.0.1:0"], 9)]:
            with self.subTest(args):
                panel = Panel(self, *args, program=run_command(), ready_timeout=BUILD_TIMEOUT)
                self.assertRegex(panel.output, rf'(?m)property text ".*": station {station}$')
                self.assertRegex(panel.output, r"(?m)ready: trace on")
                self.assertEqual(panel.output.count("listening on tcp "), 1)
                self.assertRegex(panel.output, r"(?m)listening on tcp 127\.0\.0\.1:\d+$")
                self.assertNotIn(":8888", panel.output)
                client = RawClient(self, panel.port)
                client.send(frame(f"{station:02X}0300000001"))
                self.assertEqual(client.reply(), frame(f"{station:02X}03020000"))
                self.assertEqual(panel.stop(), 0)

    def test_version(self):
        panel = Panel(self, "--version", program=run_command(), wait_ready=False)
        self.assertEqual(panel.finished(timeout=BUILD_TIMEOUT), 0, panel.errors)
        self.assertRegex(panel.output, r"(?m)^modbus-ascii-panel \d+\.\d+\.\d+$")


if __name__ == "__main__":
    harness.main()
