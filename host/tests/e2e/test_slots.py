"""modbus-ascii-panel's TCP slots: when every --max-connections slot is
taken, a new client takes the place of the client idle the longest only if
that one has sent no complete frame for --displace-after seconds; otherwise
the new client is closed at once. Masters that poll keep their connections
and every reply, whatever knocks; idle and vanished peers are reclaimed."""

import os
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


if __name__ == "__main__":
    harness.main()
