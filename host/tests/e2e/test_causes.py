"""modbus-ascii-panel's messages name the cause: a refused start says what
was wrong with the command line or the device, a failed save gives the
system's own reason, and the loss of the serial device is told on standard
error as well as in the output."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Panel, RawClient, free_port, write_words_frame
from test_serial import SerialLine


class RefusedStart(unittest.TestCase):
    """Each start refused: its exit status and the words that name the cause."""

    def config(self, text):
        folder = tempfile.mkdtemp(prefix="mas-causes-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "panel.conf")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_refusals(self):
        first, second = self.config("station=2\n"), self.config("station=3\n")
        busy = socket.socket()  # another program's port
        self.addCleanup(busy.close)
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        taken = busy.getsockname()[1]
        # Each with a TCP address of its own, so that a program that is not
        # refused takes no port another test needs. {port} is a port free
        # just before the start.
        for args, status, mentions in [
            (["--listen", "127.0.0.1:{port}", "--listen", "127.0.0.1:{port}"], 2,
             "--listen 127.0.0.1:{port} given twice"),
            (["--listen", "0.0.0.0:{port}", "--listen", "127.0.0.1:{port}"], 1,
             "cannot listen on 127.0.0.1:{port}: port {port} is given twice: this program "
             "listens on 0.0.0.0:{port} already"),
            (["--http", "127.0.0.1:{port}", "--listen", "127.0.0.1:{port}"], 1,
             "cannot listen on 127.0.0.1:{port}: port {port} is given twice: this program "
             "listens on http://127.0.0.1:{port}/ for the web page (--http) already"),
            (["--serial", "/etc/passwd"], 1,
             "cannot open the serial device /etc/passwd: it is not a serial device"),
            (["--serial", "/dev/null"], 1,
             "cannot open the serial device /dev/null: it is not a serial device"),
            (["--listen", "127.0.0.1:0", "--http", f"127.0.0.1:{taken}"], 1,
             f"cannot serve the web page on 127.0.0.1:{taken}: port {taken} is in use (another "
             "program listens on it); choose another with --http"),
            (["--listen", "127.0.0.1:0", "--baud", "19200"], 2, "--baud needs --serial"),
            (["--listen", "127.0.0.1:0", "--line", "7E1"], 2, "--line needs --serial"),
            (["--listen", "127.0.0.1:0", "--state", "a.state", "--state", "b.state"], 2,
             "--state given twice (a.state, b.state); give it once"),
            (["--listen", "127.0.0.1:0", "--station", "2", "--station", "3"], 2, "--station given twice (2, 3)"),
            (["--listen", "127.0.0.1:0", "--config", first, "--config", second], 2,
             f"--config given twice ({first}, {second}); give it once"),
        ]:
            with self.subTest(args):
                panel, port = self.refused_start(args)
                self.assertEqual(panel.finished(), status, panel.output + panel.errors)
                self.assertIn(mentions.replace("{port}", str(port)), panel.errors)
                self.assertNotIn("ready:", panel.output)

    def refused_start(self, args, attempts=5):
        """A panel started with args, {port} in them a free port; started
        again with another when some other program took that port before
        the panel could (tests run in parallel, each binding and connecting)."""
        for _ in range(attempts):
            port = free_port()
            panel = Panel(self, *[a.replace("{port}", str(port)) for a in args],
                          wait_ready=False)
            panel.finished()
            if not any("{port}" in a for a in args) or f"port {port} is in use" not in panel.errors:
                break
        return panel, port


class Mount:
    """A tmpfs of `size` mounted on a folder of its own (root only)."""

    def __init__(self, test, size):
        if os.geteuid() != 0:
            test.skipTest("mounting a tmpfs needs root")
        self.folder = tempfile.mkdtemp(prefix="mas-tmpfs-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs",
                               self.folder], capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest(f"cannot mount a tmpfs here: {done.stderr.strip()}")
        test.addCleanup(subprocess.run, ["umount", "-l", self.folder])

    def make_read_only(self, test):
        done = subprocess.run(["mount", "-o", "remount,ro", self.folder], capture_output=True,
                              text=True)
        test.assertEqual(done.returncode, 0, done.stderr)


class FailedSave(unittest.TestCase):
    """A save that the file system refuses is reported with the system's reason."""

    def start_and_write(self, folder):
        state = os.path.join(folder, "panel.state")
        panel = Panel(self, "--listen", "127.0.0.1:0", "--state", state, "--state-delay", "0",
                      "--quiet")
        return panel, state

    def write(self, panel):
        client = RawClient(self, panel.port)
        client.send(write_words_frame(5, [1234]))
        self.assertIsNotNone(client.reply())

    def wait_for_error(self, panel, pattern):
        deadline = time.monotonic() + 10
        while pattern not in panel.errors:
            self.assertLess(time.monotonic(), deadline, panel.errors)
            time.sleep(0.05)

    def test_full_file_system(self):
        mount = Mount(self, "64k")  # a state file takes 176 KiB
        panel, state = self.start_and_write(mount.folder)
        self.write(panel)
        self.wait_for_error(panel, f"cannot save LB and LW: cannot write {state}.")
        self.assertIn("No space left on device; trying again every 1000 ms", panel.errors)
        self.assertNotIn("Unknown error", panel.errors)
        self.assertEqual(panel.stop(), 1)

    def test_read_only_file_system(self):
        mount = Mount(self, "4m")
        panel, _ = self.start_and_write(mount.folder)
        mount.make_read_only(self)
        self.write(panel)
        self.wait_for_error(panel, "Read-only file system; trying again every 1000 ms")
        self.assertNotIn("Unknown error", panel.errors)
        self.assertEqual(panel.stop(), 1)


class SerialLoss(unittest.TestCase):
    def test_loss_and_return_are_told_on_standard_error(self):
        line = SerialLine(self)
        panel = Panel(self, "--serial", line.panel, "--listen", "127.0.0.1:0", "--quiet")
        line.stop()
        panel.wait_for(r"the device went away")
        self.wait_for_error(panel, f"modbus-ascii-panel: serial {line.panel}: the device went away")
        line.start()
        panel.wait_for(r"the device is back", timeout=15)
        self.wait_for_error(panel, f"modbus-ascii-panel: serial {line.panel}: the device is back")
        self.assertEqual(panel.stop(), 0)

    wait_for_error = FailedSave.wait_for_error


if __name__ == "__main__":
    harness.main()
