"""modbus-ascii-panel as a service that survives what clients and its
surroundings do to it: clients that hold connections without sending frames,
a client that floods or never reads, bursts of short connections, a flood
of signals, and a standard output that stalls or whose reader goes away.
Every case is bounded in time, on loopback, on free ports.

Memory is checked as the most the program's resident set grew while a case
ran, against a bound far below what an unbounded buffer reaches in the same
time."""

import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import (CONFIG, RSS_GROWTH_BOUND_KB, Panel, RawClient, frame, rss_kb,
                     write_words_frame)

READ_ONE = frame("010300000001")
READ_127 = frame("01030000007F")


class RssWatch(threading.Thread):
    """Samples a process's resident set until stopped; `grown` is the most it
    grew over the first sample."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.first = rss_kb(pid)
        self.most = self.first
        self._halt = threading.Event()

    def run(self):
        while not self._halt.wait(0.05):
            try:
                self.most = max(self.most, rss_kb(self.pid))
            except OSError:
                return

    def finish(self):
        self._halt.set()
        self.join(timeout=5)
        return self.most - self.first

    def check(self, test):
        grown = self.finish()
        if not CONFIG.sanitized:
            test.assertLess(grown, RSS_GROWTH_BOUND_KB, "resident set grew by this many KB")


class Sender(threading.Thread):
    """Sends what `chunk()` gives on its own connections until stopped (or
    `budget` bytes are sent), reading nothing; connects again when the
    program closes one."""

    def __init__(self, port, chunk, budget=None):
        super().__init__(daemon=True)
        self.port = port
        self.chunk = chunk
        self.budget = budget
        self.sent = 0
        self.closed_by_peer = 0
        self._halt = threading.Event()

    def run(self):
        while not self._halt.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as sock:
                    while not self._halt.is_set():
                        if self.budget is not None and self.sent >= self.budget:
                            return
                        data = self.chunk()
                        sock.sendall(data)
                        self.sent += len(data)
            except OSError:
                self.closed_by_peer += 1
                self._halt.wait(0.05)

    def finish(self):
        self._halt.set()
        self.join(timeout=10)


class Master:
    """A well-behaved master: one request, one reply."""

    def __init__(self, test, panel):
        self.client = RawClient(test, panel.port)
        self.test = test

    def read(self, timeout=2):
        self.client.send(READ_ONE)
        reply = self.client.reply(timeout=timeout)
        self.test.assertIsNotNone(reply, "the master got no answer")
        self.test.assertTrue(reply.startswith(b":010302"), reply)


class Connections(unittest.TestCase):
    def test_clients_that_hold_a_connection_without_frames(self):
        """8 clients that send nothing, or drip one character at a time inside
        the frame gap, do not lock a master out: none has sent a complete
        frame within --silent-grace, so it takes the place of the one
        connected first, and the idle timeout closes the rest."""
        for name, first, drip in [("silent", b"", b""), ("dripping", b":", b"0")]:
            with self.subTest(name):
                panel = Panel(self, "--listen", "127.0.0.1:0", "--idle-timeout", "3",
                              "--displace-after", "1")
                holders = [RawClient(self, panel.port) for _ in range(8)]
                for holder in holders:
                    holder.send(first)
                stop = threading.Event()

                def keep_dripping():
                    while not stop.wait(0.3):
                        for holder in holders:
                            try:
                                holder.send(drip)
                            except OSError:
                                pass
                dripper = threading.Thread(target=keep_dripping, daemon=True)
                dripper.start()
                self.addCleanup(stop.set)
                time.sleep(1.5)

                master = Master(self, panel)
                master.read()
                panel.wait_for(r"closed to make room for tcp 127\.0\.0\.1:\d+: 8 clients are "
                               r"connected, .* no complete frame in its \d+\.\d s "
                               r"\(--silent-grace 1000 ms\)")
                # The master keeps sending frames; the holders time out.
                deadline = time.monotonic() + 6
                while panel.output.count("(--idle-timeout)") < 7:
                    self.assertLess(time.monotonic(), deadline, panel.output)
                    master.read()
                    time.sleep(0.2)
                stop.set()
                dripper.join()
                self.assertTrue(all(h.closed_by_peer(timeout=2) for h in holders))
                master.read()
                self.assertEqual(panel.stop(), 0)

    def test_client_that_never_reads_its_replies(self):
        """A client sending 127-word reads without pause and reading nothing
        is closed once its replies pile up, with a line saying so; the
        program's memory stays bounded and another master is served."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        watch = RssWatch(panel.process.pid)
        watch.start()
        flood = Sender(panel.port, lambda: READ_127 * 1000)
        flood.start()
        self.addCleanup(flood.finish)
        master = Master(self, panel)
        panel.wait_for(r"tcp 127\.0\.0\.1:\d+ closed: it left \d+ bytes of replies untaken, "
                       r"more than the 65536 a client may", timeout=30)
        for _ in range(20):
            master.read()
        flood.finish()
        watch.check(self)
        self.assertEqual(panel.stop(), 0)

    def test_flood_of_noise_does_not_starve_another_master(self):
        """Random bytes at full rate from two clients, 64 MB each: another
        master's requests are answered within its usual timeout all the
        while, and memory stays bounded."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        watch = RssWatch(panel.process.pid)
        watch.start()
        floods = [Sender(panel.port, lambda: os.urandom(65536), budget=64 << 20)
                  for _ in range(2)]
        for flood in floods:
            flood.start()
            self.addCleanup(flood.finish)
        master = Master(self, panel)
        answered = 0
        while any(flood.is_alive() for flood in floods):
            master.read(timeout=2)
            answered += 1
        self.assertGreater(answered, 10)
        watch.check(self)
        self.assertEqual(panel.stop(), 0)

    def test_burst_of_short_connections(self):
        """20 clients in a row connect, send a write and close at once: every
        write is carried out, and no client is closed to make room, since a
        closed connection never counts against the bound."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet", "--max-connections", "4")
        for i in range(20):
            with socket.create_connection(("127.0.0.1", panel.port), timeout=5) as sock:
                sock.sendall(write_words_frame(i, [i + 1]))
        deadline = time.monotonic() + 10
        master = RawClient(self, panel.port)
        while True:
            master.send(frame("0103000000" + "14"))
            reply = master.reply()
            self.assertIsNotNone(reply)
            words = [int(reply[7 + 4 * i:11 + 4 * i], 16) for i in range(20)]
            if words == list(range(1, 21)) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(words, list(range(1, 21)))
        self.assertNotIn("to make room", panel.output)
        self.assertEqual(panel.stop(), 0)


class Signals(unittest.TestCase):
    def test_stop_is_acted_on_after_a_flood_of_other_signals(self):
        """400 SIGUSR1 1 ms apart during a flood of noise, then SIGTERM: the
        program stops cleanly, every time."""
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
                flood = Sender(panel.port, lambda: os.urandom(65536))
                flood.start()
                self.addCleanup(flood.finish)
                for _ in range(400):
                    panel.process.send_signal(signal.SIGUSR1)
                    time.sleep(0.001)
                self.assertEqual(panel.stop(signal.SIGTERM, timeout=15), 0)
                self.assertIn("stopping on SIGTERM", panel.output)
                flood.finish()


class StandardOutput(unittest.TestCase):
    """Standard output as a log pipe can leave it: never read, or closed."""

    def start(self, *args):
        command = CONFIG.wrapper + [CONFIG.program, "--listen", "127.0.0.1:0"] + list(args)
        process = harness.start_process(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(harness._kill, process)
        start_up = b""
        deadline = time.monotonic() + 20
        while b"ready: " not in start_up:
            self.assertLess(time.monotonic(), deadline, start_up)
            ready, _, _ = select.select([process.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(process.stdout.fileno(), 65536)
                self.assertTrue(chunk, start_up)
                start_up += chunk
        port = int(Panel.LISTENING.search(start_up.decode("latin-1")).group(2))
        return process, port

    def serve_a_while(self, port):
        client = RawClient(self, port)
        for i in range(2000):
            client.send(write_words_frame(i % 100, [i]))
            self.assertIsNotNone(client.reply(timeout=2), f"request {i} not answered")

    def test_stdout_that_nobody_reads(self):
        process, port = self.start("--trace")
        self.serve_a_while(port)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=15), 0)

    def test_stdout_whose_reader_goes_away(self):
        folder = tempfile.mkdtemp(prefix="mas-stdout-")
        self.addCleanup(shutil.rmtree, folder)
        state = os.path.join(folder, "panel.state")
        process, port = self.start("--trace", "--state", state)
        process.stdout.close()
        self.serve_a_while(port)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=15), 0, "killed instead of stopping")
        self.assertEqual(os.path.getsize(state), 20 + 60001 + 120002 + 20)


if __name__ == "__main__":
    harness.main()
