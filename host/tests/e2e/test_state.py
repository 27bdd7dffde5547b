"""modbus-ascii-panel keeping its state file while it serves: a state path
it cannot keep is refused at start, a change reaches the file within the
delay however often values change, SIGHUP saves at once, and a kill -9 at
any moment leaves a whole image and no temporary file behind."""

import hashlib
import os
import random
import shutil
import signal
import tempfile
import time
import unittest

import harness
from harness import CounterWriter, Panel, RawClient, counter_words, read_counter, write_words_frame

STATE_FILE_SIZE = 20 + 60001 + 120002 + 20
# No process has this number: the kernel's limit on process numbers is lower.
DEAD_PID = 2147483647


def zeroed_state_image():
    body = (b"MASSTATE" + (1).to_bytes(4, "little") + (60001).to_bytes(4, "little")
            + (120002).to_bytes(4, "little") + bytes(60001 + 120002))
    return body + hashlib.sha1(body).digest()


class RefusedAtStart(unittest.TestCase):
    """A state path the program cannot keep ends it at once, with exit
    status 1, a message naming the path and why, and the folder as it was."""

    def test_state_paths_that_cannot_be_kept(self):
        def fifo(path):
            os.mkfifo(path)

        def folder(path):
            os.mkdir(path)

        def file_in_read_only_folder(path):
            with open(path, "wb") as f:
                f.write(zeroed_state_image())
            os.chmod(path, 0o644)
            os.chmod(os.path.dirname(path), 0o555)

        def read_only_folder(path):
            os.chmod(os.path.dirname(path), 0o555)

        cases = [
            # (case, prepare, message, run as a user that folder modes bind)
            ("FIFO", fifo, "refusing the state file {path}: it is a FIFO, not a regular file",
             False),
            ("folder", folder, "refusing the state file {path}: it is a folder, not a regular "
             "file", False),
            ("file in a read-only folder", file_in_read_only_folder,
             "cannot keep the state file {path}: the folder {folder} is not writable", True),
            ("no file yet, read-only folder", read_only_folder,
             "cannot keep the state file {path}: the folder {folder} is not writable", True),
        ]
        for case, prepare, message, unprivileged in cases:
            with self.subTest(case):
                top = tempfile.mkdtemp(prefix="mas-state-")
                self.addCleanup(shutil.rmtree, top)
                os.chmod(top, 0o755)
                state_folder = os.path.join(top, "state")
                os.mkdir(state_folder, 0o755)
                self.addCleanup(os.chmod, state_folder, 0o755)
                path = os.path.join(state_folder, "panel.state")
                prepare(path)
                before = sorted(os.listdir(state_folder))

                panel = Panel(self, "--listen", "127.0.0.1:0", "--state", path,
                              wait_ready=False, unprivileged=unprivileged)
                self.assertEqual(panel.finished(timeout=15), 1, panel.output + panel.errors)
                self.assertIn(message.format(path=path, folder=state_folder), panel.errors)
                self.assertNotIn("listening", panel.output)
                self.assertEqual(sorted(os.listdir(state_folder)), before)


class KeptWhileServing(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mas-state-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.path = os.path.join(self.folder, "panel.state")

    def start(self, *args):
        return Panel(self, "--listen", "127.0.0.1:0", "--state", self.path, "--quiet", *args)

    def test_kill_9_under_load_loses_at_most_the_delay(self):
        # What a kill in the middle of a save leaves: a temporary file of a
        # process that is gone.
        stale = f"{self.path}.tmp-{DEAD_PID}"
        with open(stale, "wb") as f:
            f.write(b"MASSTATE half an image")
        moments = random.Random(17)
        floor = 0      # acknowledged long enough before the last kill to be kept
        ceiling = 0    # the last value sent
        # --state-delay of each round (None: the default, 500 ms). With 0 a
        # save follows nearly every write, so the kill often falls inside one.
        for kill_round, delay in enumerate([250, 0, None, 0, 100]):
            with self.subTest(kill_round=kill_round, delay=delay):
                panel = self.start(*(["--state-delay", str(delay)] if delay is not None else []))
                if kill_round == 0:
                    panel.wait_for(f"removed {stale}, left by a save that was cut off")
                self.assertEqual(os.listdir(self.folder), ["panel.state"] if kill_round else [])
                value = read_counter(self, panel)
                self.assertGreaterEqual(value, floor, "acknowledged writes were lost")
                self.assertLessEqual(value, ceiling)

                writer = CounterWriter(panel.port, value + 1)
                writer.start()
                time.sleep(moments.uniform(1.8, 2.6))
                killed_at = time.monotonic()
                os.killpg(panel.process.pid, signal.SIGKILL)
                panel.process.wait(timeout=10)
                writer.join(timeout=10)
                self.assertGreater(len(writer.acknowledged), 50, "the load did not run")
                # The delay, and time for the save itself to reach the disk.
                kept_after = ((500 if delay is None else delay) + 750) / 1000
                floor = writer.last_acknowledged_before(killed_at - kept_after)
                ceiling = writer.next
                self.assertGreater(floor, value, "no write was acknowledged early enough")

        last = self.start()
        self.assertEqual(os.listdir(self.folder), ["panel.state"])
        value = read_counter(self, last)
        self.assertGreaterEqual(value, floor)
        self.assertLessEqual(value, ceiling)
        self.assertEqual(last.stop(), 0)
        self.assertEqual(os.listdir(self.folder), ["panel.state"])
        self.assertEqual(os.path.getsize(self.path), STATE_FILE_SIZE)

    def test_sighup_saves_at_once_and_the_panel_goes_on_serving(self):
        # A delay far beyond the test: only SIGHUP can have saved.
        panel = self.start("--state-delay", "60000")
        client = RawClient(self, panel.port)
        client.send(write_words_frame(0, counter_words(1234)))
        self.assertIsNotNone(client.reply())
        start = panel.line_count()
        panel.process.send_signal(signal.SIGHUP)
        panel.wait_for(f"SIGHUP: LB and LW saved to {self.path}$", start=start)
        client.send(write_words_frame(0, counter_words(5678)))
        self.assertIsNotNone(client.reply(), "no reply after SIGHUP")
        os.killpg(panel.process.pid, signal.SIGKILL)
        panel.process.wait(timeout=10)

        again = self.start()
        self.assertEqual(read_counter(self, again), 1234)
        self.assertEqual(again.stop(), 0)


if __name__ == "__main__":
    harness.main()
