"""modbus-ascii-panel with --rs485: the serial device is put into the kernel's
RS-485 mode (TIOCSRS485), where the serial driver switches the transceiver
with RTS around every reply.

There is no RS-485 adapter on a test machine. A socat pty pair stands in for
the line, and the shim tests/support/rs485_shim.cpp, loaded with LD_PRELOAD,
answers the RS-485 requests as a kernel serial driver does and writes down
every setting made. Without the shim the pty is what it is, a device without
RS-485 mode, which the program must refuse.

Extra argument: --shim PATH, the built shim.
"""

import argparse
import errno
import os
import sys
import unittest

import harness
from harness import Panel, frame
from test_serial import RawSerial, SerialLine

SHIM = argparse.Namespace(path=None)
STATION = 1
SET_LINE = r"^set (\S+) flags=(0x[0-9a-f]+) before=(\d+) after=(\d+)$"

ENABLED, RTS_ON_SEND, RTS_AFTER_SEND, RX_DURING_TX = 0x1, 0x2, 0x4, 0x10


class Rs485(unittest.TestCase):
    def setUp(self):
        self.line = SerialLine(self)
        self.log = os.path.join(self.line.folder, "rs485.log")

    def shimmed(self, **settings):
        """The environment that loads the shim, with its settings."""
        environment = dict(os.environ, LD_PRELOAD=SHIM.path, MAS_RS485_LOG=self.log)
        environment.update(settings)
        return environment

    def settings_made(self):
        """Each set the program made: (device, flags, before, after)."""
        import re
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [(m.group(1), int(m.group(2), 16), int(m.group(3)), int(m.group(4)))
                    for m in (re.match(SET_LINE, line.rstrip("\n")) for line in f) if m]

    def device(self):
        return os.path.realpath(self.line.panel)

    def assertServes(self):
        raw = RawSerial(self, self.line.master)
        raw.write(frame("010300000001"))
        self.assertEqual(raw.reply(), frame("0103020000"))

    def test_rts_on_while_sending_by_default(self):
        panel = Panel(self, "--serial", self.line.panel, "--rs485", env=self.shimmed())
        panel.wait_for(r"serving serial \S+ at 9600 8N1, RS-485: RTS on while sending, 0 ms "
                       r"before and 0 ms after$")
        self.assertEqual(self.settings_made(), [(self.device(), ENABLED | RTS_ON_SEND, 0, 0)])
        self.assertServes()
        self.assertEqual(panel.stop(), 0)

    def test_rts_after_sending_with_delays_keeps_the_drivers_own_flags(self):
        panel = Panel(self, "--serial", self.line.panel, "--rs485", "--rs485-rts", "after-send",
                      "--rs485-delay-before", "3", "--rs485-delay-after", "20",
                      env=self.shimmed(MAS_RS485_FLAGS=hex(RX_DURING_TX | RTS_ON_SEND)))
        panel.wait_for(r"serving serial \S+ at 9600 8N1, RS-485: RTS on after sending, 3 ms "
                       r"before and 20 ms after$")
        self.assertEqual(self.settings_made(),
                         [(self.device(), ENABLED | RTS_AFTER_SEND | RX_DURING_TX, 3, 20)])
        self.assertServes()

    def test_delays_the_driver_shortens_are_shown_as_in_force(self):
        panel = Panel(self, "--serial", self.line.panel, "--rs485", "--rs485-delay-after", "500",
                      env=self.shimmed())
        panel.wait_for(r"RS-485: RTS on while sending, 0 ms before and 100 ms after \(the "
                       r"device's driver took 100 ms after, not 500\)$")

    def test_settings_file_keys(self):
        config = os.path.join(self.line.folder, "panel.conf")
        with open(config, "w") as f:
            f.write(f"serial={self.line.panel}\nrs485=true\nrs485-rts=after-send\n"
                    "rs485-delay-before=7\n")
        panel = Panel(self, "--config", config, env=self.shimmed())
        panel.wait_for(r"RS-485: RTS on after sending, 7 ms before and 0 ms after$")
        self.assertEqual(self.settings_made(), [(self.device(), ENABLED | RTS_AFTER_SEND, 7, 0)])

    def test_the_mode_is_set_again_when_the_device_is_back(self):
        panel = Panel(self, "--serial", self.line.panel, "--rs485", "--rs485-delay-before", "2",
                      env=self.shimmed())
        panel.wait_for(r"RS-485: ")
        self.line.stop()
        panel.wait_for(r"the device went away")
        self.line.start()
        panel.wait_for(r"the device is back after .*; serving it again at 9600 8N1, RS-485: RTS "
                       r"on while sending, 2 ms before and 0 ms after$", timeout=15)
        made = self.settings_made()
        self.assertEqual(len(made), 2, made)
        self.assertEqual(made[1], (self.device(), ENABLED | RTS_ON_SEND, 2, 0))
        self.assertServes()

    def test_a_device_without_rs485_mode_is_refused(self):
        # The pty itself: its driver has no RS-485 mode.
        panel = Panel(self, "--serial", self.line.panel, "--rs485", wait_ready=False)
        self.assertEqual(panel.finished(), 1)
        self.assertIn(f"modbus-ascii-panel: cannot put the serial device {self.line.panel} into "
                      "RS-485 mode (--rs485): the device has no RS-485 mode (its driver reports "
                      "no RS-485 settings: Inappropriate ioctl for device)", panel.errors)

    def test_a_driver_that_refuses_the_settings(self):
        panel = Panel(self, "--serial", self.line.panel, "--rs485", wait_ready=False,
                      env=self.shimmed(MAS_RS485_REFUSE=str(errno.EPERM)))
        self.assertEqual(panel.finished(), 1)
        self.assertIn(f"cannot put the serial device {self.line.panel} into RS-485 mode "
                      "(--rs485): its driver refuses RS-485 mode: Operation not permitted",
                      panel.errors)
        self.assertEqual(self.settings_made(), [])

    def test_without_rs485_nothing_is_set(self):
        panel = Panel(self, "--serial", self.line.panel, env=self.shimmed())
        panel.wait_for(r"serving serial \S+ at 9600 8N1$")
        self.assertServes()
        self.assertEqual(self.settings_made(), [])

    def test_bad_options_are_refused(self):
        for args, message in [
            (("--rs485",), "--rs485 needs --serial"),
            (("--listen", "127.0.0.1:0", "--rs485", "--rs485-rts", "after-send"),
             "--rs485 needs --serial"),
            (("--serial", self.line.panel, "--rs485-rts", "on-send"),
             "--rs485-rts on-send needs --rs485"),
            (("--serial", self.line.panel, "--rs485", "--rs485-rts", "high"),
             "--rs485-rts high: expected on-send or after-send"),
            (("--serial", self.line.panel, "--rs485", "--rs485-delay-before", "-1"),
             "--rs485-delay-before -1: expected milliseconds, from 0 to 1000"),
            (("--serial", self.line.panel, "--rs485", "--rs485-delay-after", "1001"),
             "--rs485-delay-after 1001: expected milliseconds, from 0 to 1000"),
        ]:
            with self.subTest(args=args):
                panel = Panel(self, *args, wait_ready=False, env=self.shimmed())
                self.assertEqual(panel.finished(), 2)
                self.assertIn(message, panel.errors)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--shim", required=True)
    known, rest = parser.parse_known_args()
    SHIM.path = os.path.abspath(known.shim)
    sys.argv = [sys.argv[0]] + rest
    harness.main()
