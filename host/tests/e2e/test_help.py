"""Every help and version option of modbus-ascii-panel and modbus-ascii-poll
prints and stops with status 0, and none of them starts the service: the
ports the rest of the command line names are held by the test, so that a
program that listens there fails, and a master that polls there connects.

Extra argument: --poll PATH, the modbus-ascii-poll to run."""

import argparse
import re
import select
import socket
import subprocess
import sys
import unittest

import harness
from harness import CONFIG

POLL = argparse.Namespace(path=None)
HELP_OPTIONS = {"help", "help-all", "version"}


def held_port():
    """A listening socket on a free loopback port, closed after the test."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen()
    return sock


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def help_spellings(help_text):
    """Every spelling of the help and version options in a --help text, with
    its long name: {"-h": "help", "--help": "help", "--help-all": "help-all",
    ...}."""
    spellings = {}
    for line in help_text.splitlines():
        if not line.startswith("  -"):
            continue
        names = re.findall(r"(?:^|, )(--?[\w-]+)", line.strip().split("  ")[0])
        long_names = [n[2:] for n in names if n.startswith("--") and n[2:] in HELP_OPTIONS]
        if long_names:
            spellings.update({name: long_names[0] for name in names})
    return spellings


class HelpOptions(unittest.TestCase):
    def check_program(self, command, shows, least, probe):
        """Runs command + [option] for every help and version option that
        command's --help lists (at least `least`); `shows` maps an option's
        long name to the texts its output must hold; `probe()` says whether the
        program started its service."""
        status, listing, _ = run(command + ["--help"])
        self.assertEqual(status, 0)
        spellings = help_spellings(listing)
        self.assertLessEqual(least, set(spellings), listing)
        for option, long_name in sorted(spellings.items()):
            with self.subTest(option=option):
                status, out, err = run(command + [option])
                self.assertEqual((status, err), (0, ""))
                for text in shows[long_name]:
                    self.assertIn(text, out)
                self.assertFalse(probe(), f"{option} started the service")

    def test_panel(self):
        tcp, web = held_port(), held_port()
        self.addCleanup(tcp.close)
        self.addCleanup(web.close)
        command = CONFIG.wrapper + [CONFIG.program, "--driver", CONFIG.driver,
                                    "--listen", f"127.0.0.1:{tcp.getsockname()[1]}",
                                    "--http", f"127.0.0.1:{web.getsockname()[1]}"]
        # With both ports held, a program that listens on them fails with
        # status 1: the check of the status tells.
        self.check_program(
            command,
            shows={"help": ["--listen <[ADDR:]PORT>", "\nSignals: ", "\nExit status: "],
                   "help-all": ["--qmljsdebugger", "\nSignals: ", "\nExit status: "],
                   "version": ["modbus-ascii-panel "]},
            least={"-h", "--help", "--help-all", "-v", "--version"},
            probe=lambda: False)

    def test_poll(self):
        slave = held_port()
        self.addCleanup(slave.close)
        command = CONFIG.wrapper + [POLL.path, f"127.0.0.1:{slave.getsockname()[1]}"]

        def connected():
            return bool(select.select([slave], [], [], 0.2)[0])

        self.check_program(
            command,
            shows={"help": ["--station"], "help-all": ["--station"],
                   "version": ["modbus-ascii-poll"]},
            least={"-h", "--help", "--version"},
            probe=connected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--poll", required=True)
    known, rest = parser.parse_known_args()
    POLL.path = known.poll
    sys.argv = [sys.argv[0]] + rest
    harness.main()
