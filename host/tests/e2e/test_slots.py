"""modbus-ascii-panel's TCP slots: when every --max-connections slot is
taken, a new client takes the place of one that sent no complete frame in
its first --silent-grace milliseconds, or else of the client idle the
longest if that one has sent no complete frame for --displace-after seconds;
otherwise the new client is closed at once. Masters that poll keep their
connections and every reply, whatever knocks; idle and vanished peers are
reclaimed. At the open-file limit the listeners pause and say so, and
accept again once descriptors are free."""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import harness
from harness import Panel, RawClient, frame

READ_ONE = frame("010300000001")


def answered(client, timeout=3):
    """True when the client's read is answered."""
    try:
        client.send(READ_ONE)
    except OSError:
        return False
    reply = client.reply(timeout=timeout)
    return reply is not None and reply.startswith(b":010302")


def port_of(client):
    return client.sock.getsockname()[1]


class Displacement(unittest.TestCase):
    def test_newcomer_takes_the_place_of_the_client_idle_the_longest(self):
        """Three clients, each last active at another time, all idle past
        --displace-after: a fourth closes the one idle the longest, and only
        that one."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--max-connections", "3",
                      "--displace-after", "1", "--idle-timeout", "0")
        clients = [RawClient(self, panel.port) for _ in range(3)]
        # Active in the order 1, 0, 2: client 1 idle the longest, client 2 the
        # most recently active, client 0 connected first.
        for index in (1, 0, 2):
            self.assertTrue(answered(clients[index]))
            time.sleep(0.3)
        time.sleep(1.2)
        newcomer = RawClient(self, panel.port)
        self.assertTrue(answered(newcomer), "the newcomer was not served")
        panel.wait_for(rf"tcp 127\.0\.0\.1:{port_of(clients[1])} closed to make room for tcp "
                       rf"127\.0\.0\.1:{port_of(newcomer)}: 3 clients are connected")
        self.assertTrue(clients[1].closed_by_peer(timeout=3))
        self.assertTrue(answered(clients[0]), "a client was closed that was not idle the longest")
        self.assertTrue(answered(clients[2]), "the most recently active client was closed")
        self.assertEqual(panel.output.count("to make room"), 1, panel.output)
        self.assertEqual(panel.stop(), 0)

    def test_newcomer_is_closed_while_every_client_is_active(self):
        """Two clients that sent a frame within --displace-after: a newcomer
        is closed at once with a trace line, unserved, and neither of the
        two loses its connection."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--max-connections", "2",
                      "--displace-after", "30", "--idle-timeout", "0", "--trace")
        first, second = RawClient(self, panel.port), RawClient(self, panel.port)
        self.assertTrue(answered(first) and answered(second))
        newcomer = RawClient(self, panel.port)
        try:
            newcomer.send(READ_ONE)
        except OSError:
            pass
        self.assertTrue(newcomer.closed_by_peer(timeout=3), "the newcomer was not closed")
        panel.wait_for(rf"tcp 127\.0\.0\.1:{port_of(newcomer)} refused: 2 clients are connected, "
                       r"the most that --max-connections allows, and each sent a complete frame "
                       r"within the last 30 s \(--displace-after\)")
        self.assertTrue(answered(first) and answered(second))
        self.assertNotIn("to make room", panel.output)
        self.assertNotIn(f"127.0.0.1:{port_of(newcomer)} rx", panel.output)
        self.assertEqual(panel.stop(), 0)


def poll_for(client, seconds, every=0.25):
    """Reads through client every `every` s for `seconds`; True when each
    read was answered."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not answered(client):
            return False
        time.sleep(every)
    return True


class IdleTime(unittest.TestCase):
    """A client's idle time is the time since its last complete frame, in
    seconds: --idle-timeout and --displace-after count it so. A master that
    polls, connected for longer than either, is neither closed nor displaced;
    one silent for longer is."""

    def test_a_polling_master_outlives_the_idle_timeout_and_a_silent_one_does_not(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--idle-timeout", "1")
        polling, silent = RawClient(self, panel.port), RawClient(self, panel.port)
        self.assertTrue(answered(polling) and answered(silent))
        # Connected three times the timeout, a frame at most 0.25 s ago.
        self.assertTrue(poll_for(polling, 3), "the polling master was closed")
        panel.wait_for(rf"tcp 127\.0\.0\.1:{port_of(silent)} closed: no complete frame for 1 s "
                       r"\(--idle-timeout\)")
        self.assertTrue(silent.closed_by_peer())
        self.assertNotIn(f"127.0.0.1:{port_of(polling)} closed", panel.output)
        self.assertEqual(panel.stop(), 0)

    def test_displace_after_counts_seconds_since_the_last_frame(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--max-connections", "1",
                      "--displace-after", "2", "--idle-timeout", "0", "--trace")
        master = RawClient(self, panel.port)
        # Connected past the 2 s, its frames a fraction of a second apart
        # (hundreds of milliseconds, far more than 2 ms): it keeps its slot.
        self.assertTrue(poll_for(master, 2.5))
        time.sleep(0.5)
        knocker = RawClient(self, panel.port)
        self.assertTrue(knocker.closed_by_peer(timeout=3), "the knocker took the master's slot")
        panel.wait_for(rf"tcp 127\.0\.0\.1:{port_of(knocker)} refused: 1 clients are connected")
        self.assertTrue(answered(master), "the master lost its connection")
        # Silent for longer than 2 s: the next newcomer takes its place.
        time.sleep(2.5)
        newcomer = RawClient(self, panel.port)
        self.assertTrue(answered(newcomer), "the newcomer was not served")
        panel.wait_for(rf"tcp 127\.0\.0\.1:{port_of(master)} closed to make room for tcp "
                       rf"127\.0\.0\.1:{port_of(newcomer)}")
        self.assertTrue(master.closed_by_peer())
        self.assertEqual(panel.stop(), 0)


class Master(threading.Thread):
    """Keeps `depth` reads in flight on one connection until stopped, then
    takes the replies still due; counts what it sent and what was answered."""

    def __init__(self, port, depth=16):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.depth = depth
        self.sent = 0
        self.replies = 0
        self.failure = None
        self.halt = threading.Event()

    def run(self):
        pending = b""
        try:
            self.sock.sendall(READ_ONE * self.depth)
            self.sent = self.depth
            while self.replies < self.sent:
                chunk = self.sock.recv(65536)
                if not chunk:
                    self.failure = "the panel closed the connection"
                    return
                pending += chunk
                lines = pending.split(b"\n")
                pending = lines.pop()
                for line in lines:
                    if not line.startswith(b":010302"):
                        self.failure = f"unexpected reply {line!r}"
                        return
                    self.replies += 1
                if not self.halt.is_set():
                    more = self.depth - (self.sent - self.replies)
                    self.sock.sendall(READ_ONE * more)
                    self.sent += more
        except OSError as error:
            self.failure = repr(error)
        finally:
            self.sock.close()


class Knocker(threading.Thread):
    """Connects over and over, asks for a read and waits a moment for the
    reply; counts the replies it was given."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.knocks = 0
        self.served = 0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as sock:
                    self.knocks += 1
                    sock.sendall(READ_ONE)
                    sock.settimeout(0.3)
                    if sock.recv(64).startswith(b":010302"):
                        self.served += 1
            except OSError:
                pass
            self.halt.wait(0.02)


class UnderKnockers(unittest.TestCase):
    def test_active_masters_keep_every_connection_and_reply(self):
        """8 masters keeping 16 reads each in flight hold all 8 slots; 42
        clients knock all the while. No master loses its connection or a
        reply, and no knocker is served."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        masters = [Master(panel.port) for _ in range(8)]
        for master in masters:
            master.start()
        knockers = [Knocker(panel.port) for _ in range(42)]
        for knocker in knockers:
            knocker.start()
        time.sleep(5)
        # The knockers stop before any master leaves a slot free.
        for knocker in knockers:
            knocker.halt.set()
        for knocker in knockers:
            knocker.join(timeout=20)
        for master in masters:
            master.halt.set()
        for master in masters:
            master.join(timeout=20)
        for index, master in enumerate(masters):
            self.assertIsNone(master.failure, f"master {index}")
            self.assertEqual(master.sent, master.replies, f"master {index} lost replies")
            self.assertGreater(master.replies, 100, f"master {index} was hardly served")
        print(f"8 masters: {sum(m.replies for m in masters)} replies, "
              f"{sum(m.sent - m.replies for m in masters)} lost; 42 knockers: "
              f"{sum(k.knocks for k in knockers)} knocks, {sum(k.served for k in knockers)} "
              "served", file=sys.stderr)
        self.assertGreater(sum(k.knocks for k in knockers), 100, "the knockers hardly knocked")
        self.assertEqual(sum(k.served for k in knockers), 0, "knockers were served")
        self.assertNotIn("to make room", panel.output)
        self.assertEqual(panel.stop(), 0)


# A client in a process of its own: it connects, has one read answered,
# says so and then waits, doing nothing, until it is stopped or killed.
STILL_CLIENT = r"""
import socket, sys, time
sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
sock.sendall(sys.argv[2].encode())
reply = b""
while not reply.endswith(b"\n"):
    reply += sock.recv(64)
print(sock.getsockname()[1], flush=True)
time.sleep(600)
"""


class VanishedPeer(unittest.TestCase):
    """A peer whose process is stopped (SIGSTOP): it sends nothing more, not
    even a FIN, and the program hears nothing of it."""

    def stopped_client(self, port):
        process = harness.start_process([sys.executable, "-c", STILL_CLIENT, str(port),
                                         READ_ONE.decode()],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(harness._kill, process)
        local_port = int(process.stdout.readline())
        os.kill(process.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, process.pid, signal.SIGCONT)
        return local_port

    def test_is_reclaimed_after_the_idle_timeout(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--idle-timeout", "2")
        local_port = self.stopped_client(panel.port)
        started = time.monotonic()
        panel.wait_for(rf"tcp 127\.0\.0\.1:{local_port} closed: no complete frame for 2 s "
                       r"\(--idle-timeout\)", timeout=10)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        self.assertEqual(panel.stop(), 0)

    def test_gives_its_slot_to_a_newcomer_and_the_active_master_stays(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--max-connections", "2",
                      "--displace-after", "1", "--idle-timeout", "0", "--quiet")
        local_port = self.stopped_client(panel.port)
        load = harness.CounterWriter(panel.port)
        load.start()
        self.addCleanup(load.finish)
        time.sleep(1.5)
        newcomer = RawClient(self, panel.port)
        self.assertTrue(answered(newcomer), "the newcomer was not served")
        panel.wait_for(rf"tcp 127\.0\.0\.1:{local_port} closed to make room for tcp "
                       rf"127\.0\.0\.1:{port_of(newcomer)}")
        time.sleep(0.3)
        load.finish()
        self.assertIsNone(load.failure, "the active master lost its connection")
        self.assertGreater(load.answered(), 10)
        self.assertEqual(panel.output.count("to make room"), 1, panel.output)
        self.assertEqual(panel.stop(), 0)


class SilentHolders(threading.Thread):
    """Keeps `count` connections open that never send a byte; with `every`,
    each is closed and opened again every `every` seconds, one after the
    other, so that none is ever older than that."""

    def __init__(self, port, count=8, every=None):
        super().__init__(daemon=True)
        self.port, self.every = port, every
        self.socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        self.reopened = 0
        self.halt = threading.Event()
        if every:
            self.start()

    def run(self):
        while True:
            for i in range(len(self.socks)):
                if self.halt.wait(self.every / len(self.socks)):
                    return
                self.socks[i].close()
                try:
                    self.socks[i] = socket.create_connection(("127.0.0.1", self.port))
                    self.reopened += 1
                except OSError:
                    pass

    def finish(self):
        self.halt.set()
        if self.every:
            self.join(timeout=5)
        for sock in self.socks:
            sock.close()


# Clients that hold every slot and never send a frame.
HOLDERS = [("8 silent connections", None), ("8 connections, each reopened every 0.9 s", 0.9)]


class SilentClients(unittest.TestCase):
    """A client that has sent no complete frame is no master yet: holders
    that send nothing, however they come back, cannot keep a master out,
    and the master, once served, keeps its slot."""

    def test_a_master_is_served_whatever_holds_the_slots(self):
        for name, every in HOLDERS:
            with self.subTest(holders=name):
                panel = Panel(self, "--listen", "127.0.0.1:0", "--idle-timeout", "0",
                              "--trace")
                holders = SilentHolders(panel.port, every=every)
                self.addCleanup(holders.finish)
                time.sleep(1.2)  # every first holder past its grace
                served = 0
                for _ in range(3):
                    master = RawClient(self, panel.port)
                    try:
                        first = answered(master, timeout=3)
                        again = first and answered(master, timeout=3)
                    except ConnectionResetError:
                        first = again = False
                    served += first
                    self.assertEqual(first, again, "the master lost its slot")
                    master.sock.close()
                holders.finish()
                print(f"  {name}: {served} of 3 masters served"
                      + (f", {holders.reopened} reopened" if every else ""), file=sys.stderr)
                self.assertEqual(served, 3, panel.output)
                if not every:
                    panel.wait_for(r"closed to make room for tcp 127\.0\.0\.1:\d+: 8 clients are "
                                   r"connected, the most that --max-connections allows, and "
                                   r"this one sent no complete frame in its \d+\.\d s "
                                   r"\(--silent-grace 1000 ms\)")
                self.assertEqual(panel.stop(), 0)

    def test_masters_are_not_displaced_for_a_silent_newcomer(self):
        """8 masters that polled once hold the slots: silent newcomers are
        closed, and never displace one within --displace-after."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--idle-timeout", "0", "--trace")
        masters = [RawClient(self, panel.port) for _ in range(8)]
        for master in masters:
            self.assertTrue(answered(master))
        time.sleep(1.2)
        newcomer = RawClient(self, panel.port)
        self.assertTrue(newcomer.closed_by_peer(timeout=3), "the silent newcomer was let in")
        for index, master in enumerate(masters):
            self.assertTrue(answered(master), f"master {index} lost its slot")
        self.assertNotIn("to make room", panel.output)
        self.assertEqual(panel.stop(), 0)


def cpu_seconds(pid):
    """The user and system time a process has used."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


PAUSED = (r"accepts no connection for 500 ms: the open-file limit is reached "
          r"\(RLIMIT_NOFILE, 64; \d+ files open\); ")


def wait_for_error(test, panel, pattern, timeout=10):
    """Waits for a line on standard error matching pattern."""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, panel.errors):
        test.assertLess(time.monotonic(), deadline, f"no {pattern!r} in:\n{panel.errors}")
        time.sleep(0.05)


def open_files_limit(pid):
    """The soft and hard open-file limits of a process."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    return None


class OpenFileLimit(unittest.TestCase):
    """Every client is a descriptor: at the limit the listeners pause and say
    so, never spin and never stop for good; at the start the soft limit is
    raised to what the options need, or the options refused."""

    def test_at_the_limit_both_listeners_pause_and_accept_again(self):
        if harness.CONFIG.sanitized:
            # The sanitizers' runtime checks memory through a pipe of its
            # own: with no descriptor left it takes every object for a stray
            # pointer.
            self.skipTest("a sanitizer's runtime needs descriptors of its own at the limit")
        panel = Panel(self, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--quiet",
                      prefix=["prlimit", "--nofile=64"])
        web_port = int(panel.wait_for(r"web page on http://\S+:(\d+)/").group(1))
        # 16 from each address, the most one may have: every one is let in.
        page = [socket.create_connection(("127.0.0.1", web_port), source_address=(address, 0))
                for address in [f"127.0.1.{n}" for n in range(1, 7)] for _ in range(16)]
        for sock in page:
            self.addCleanup(sock.close)
        # The page's connections are accepted one poll turn after another: the
        # probe comes once they have taken every descriptor, or the Modbus
        # listener would find one free.
        wait_for_error(self, panel, PAUSED + r"\d+ page connections are open")
        probe = RawClient(self, panel.port)  # waits in the backlog
        probe.send(READ_ONE)
        wait_for_error(self, panel, PAUSED + r"\d+ Modbus TCP clients are connected")
        used = cpu_seconds(panel.process.pid)
        time.sleep(2)
        used = cpu_seconds(panel.process.pid) - used
        # One line when a listener pauses, not one at each of its four or more
        # retries in those 2 s.
        said = panel.errors
        for sock in page:
            sock.close()
        reply = probe.reply(timeout=5)
        print(f"  at the limit: {used:.2f} s of CPU in 2 s; probe "
              + ("served" if reply else "not served"), file=sys.stderr)
        self.assertIsNotNone(reply, "the Modbus listener did not accept again")
        self.assertTrue(reply.startswith(b":010302"), reply)
        self.assertTrue(answered(RawClient(self, panel.port)))
        self.assertLess(used, 0.5, "the program spun at the open-file limit")
        for listener in (r"tcp 127\.0\.0\.1:\d+", r"the web page on 127\.0\.0\.1:\d+"):
            lines = re.findall(listener + " " + PAUSED + r"\d+ (Modbus TCP clients are "
                               r"connected|page connections are open)", said)
            self.assertEqual(len(lines), 1, said)
        self.assertEqual(panel.stop(), 0)

    def test_the_limit_is_raised_or_the_connections_refused(self):
        cases = [("a soft limit raised to what is needed", "64:4096", "1000", (1032, 4096)),
                 ("a hard limit that cannot hold them", "64", "100", None)]
        for name, limit, connections, expected in cases:
            with self.subTest(case=name):
                panel = Panel(self, "--listen", "127.0.0.1:0", "--max-connections", connections,
                              prefix=["prlimit", f"--nofile={limit}"], wait_ready=expected)
                if expected:
                    self.assertEqual(open_files_limit(panel.process.pid), expected)
                    self.assertEqual(panel.stop(), 0)
                else:
                    self.assertEqual(panel.finished(), 1)
                    self.assertIn("--max-connections 100 needs 132 open files, and this process "
                                  "may open 64 (its open-file limit, RLIMIT_NOFILE, hard 64)",
                                  panel.errors)


if __name__ == "__main__":
    harness.main()
