"""modbus-ascii-gateway end to end: Modbus TCP masters (Debian's mbpoll, a
libmodbus client, pymodbus, raw MBAP frames) through the gateway to the host
program, which loads the driver, over TCP and over a pty pair made by socat.

Command line: --gateway PATH --program PATH (the host program) [--driver PATH]
[--libmodbus-client PATH] (the libmodbus case needs it), then unittest's own
arguments.
"""

import argparse
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "host", "tests", "e2e"))

import harness  # noqa: E402  (the host program's test harness)
from harness import Panel, free_port, parse_counters  # noqa: E402
from test_serial import SerialLine  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402

GATEWAY = argparse.Namespace(program=None, client=None)
STATION = 1
PATH_UNAVAILABLE, TARGET_FAILED = 0x0A, 0x0B


def gateway(test, target, *args):
    """A running gateway in front of target, on a free port, tracing."""
    return Panel(test, "--listen", "127.0.0.1:0", "--trace", *args, target,
                 program=GATEWAY.program)


def counters(process):
    """The gateway's counters, asked for with SIGUSR1."""
    start = process.line_count()
    process.process.send_signal(signal.SIGUSR1)
    process.wait_for(r"requests sent again", 10, start)
    return parse_counters(process.output.splitlines()[start:])


def mbap(transaction, unit, pdu, protocol=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction, protocol, length, unit) + pdu


def read_registers_pdu(address, count, function=3):
    return struct.pack(">BHH", function, address, count)


def write_register_pdu(address, value):
    return struct.pack(">BHH", 6, address, value)


class MbapClient:
    """A plain TCP connection that sends MBAP frames as told and reads replies."""

    def __init__(self, test, port, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            # Set before the connection, so that the window is small from the start.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        test.addCleanup(self.sock.close)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, size, deadline):
        while len(self.pending) < size:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return False
            if not chunk:
                return False
            self.pending += chunk
        return True

    def reply(self, timeout=5):
        """The next reply as (transaction, unit, pdu); None if none comes."""
        deadline = time.monotonic() + timeout
        if not self._fill(7, deadline):
            return None
        transaction, protocol, length, unit = struct.unpack(">HHHB", self.pending[:7])
        if not self._fill(6 + length, deadline):
            return None
        pdu = self.pending[7:6 + length]
        self.pending = self.pending[6 + length:]
        assert protocol == 0, protocol
        return transaction, unit, pdu

    def ask(self, transaction, unit, pdu, timeout=5):
        self.send(mbap(transaction, unit, pdu))
        return self.reply(timeout)

    def closed_by_peer(self, timeout=5):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True


def mbpoll(port, *args):
    """Runs mbpoll against the gateway, 0-based references; (status, stdout, stderr)."""
    done = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-a", str(STATION), "-0"]
                          + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=30)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def mbpoll_values(output):
    """mbpoll's "[reference]: value" lines as {reference: value}."""
    values = {}
    for line in output.splitlines():
        if line.startswith("[") and "]:" in line:
            reference, value = line.split("]:")
            values[int(reference[1:])] = value.strip()
    return values


class MbpollThrough:
    """mbpoll reads and writes every table through the gateway."""

    def assertMbpoll(self, port, *args):
        """One read: the values read, {reference: text}."""
        status, out, err = mbpoll(port, "-1", *args, "127.0.0.1")
        self.assertEqual(0, status, f"{args}\n{out}\n{err}")
        return out

    def check_mbpoll(self, port):
        def write(*args):
            status, out, err = mbpoll(port, *args)
            self.assertEqual(0, status, out + err)
            return out

        self.assertIn("Written 3 references", write("-t", 4, "-r", 10, "127.0.0.1", 111, 222, 65535))
        out = self.assertMbpoll(port, "-t", 4, "-r", 10, "-c", 3)
        self.assertEqual({10: "111", 11: "222", 12: "65535 (-1)"}, mbpoll_values(out))
        out = self.assertMbpoll(port, "-t", 3, "-r", 10, "-c", 3)
        self.assertEqual({10: "111", 11: "222", 12: "65535 (-1)"}, mbpoll_values(out))
        self.assertIn("Written 1 references", write("-t", 4, "-r", 13, "127.0.0.1", 4660))
        out = self.assertMbpoll(port, "-t", "4:hex", "-r", 13)
        self.assertEqual({13: "0x1234"}, mbpoll_values(out))
        self.assertIn("Written 4 references", write("-t", 0, "-r", 20, "127.0.0.1", 1, 0, 1, 1))
        self.assertIn("Written 1 references", write("-t", 0, "-r", 24, "127.0.0.1", 1))
        out = self.assertMbpoll(port, "-t", 0, "-r", 20, "-c", 6)
        self.assertEqual({20: "1", 21: "0", 22: "1", 23: "1", 24: "1", 25: "0"}, mbpoll_values(out))
        out = self.assertMbpoll(port, "-t", 1, "-r", 20, "-c", 6)
        self.assertEqual({20: "1", 21: "0", 22: "1", 23: "1", 24: "1", 25: "0"}, mbpoll_values(out))
        # The driver's exception comes back as it sent it.
        status, out, err = mbpoll(port, "-1", "-t", 4, "-r", 60000, "127.0.0.1")
        self.assertIn("Illegal data address", out + err)


class OverTcp(unittest.TestCase, MbpollThrough):
    """The gateway in front of the host program serving Modbus ASCII over TCP."""

    def setUp(self):
        self.panel = Panel(self, "--listen", "127.0.0.1:0", "--station", STATION)
        self.target = f"127.0.0.1:{self.panel.port}"
        self.gateway = gateway(self, self.target)

    def test_mbpoll_reads_and_writes(self):
        self.check_mbpoll(self.gateway.port)
        self.gateway.wait_for(r'#\d+ station 1: write multiple registers 10-12 \(3\): out '
                              r'":0110000A000306006F00DEFFFF[0-9A-F]{2}\\r\\n" in '
                              r'":0110000A0003E2\\r\\n" in [\d.]+ ms: passed back')

    def test_libmodbus_runs_every_function_at_its_limits_and_gets_the_exceptions(self):
        self.assertTrue(GATEWAY.client, "no --libmodbus-client given")
        done = subprocess.run([GATEWAY.client, "127.0.0.1", str(self.gateway.port), str(STATION)],
                              capture_output=True, timeout=120)
        out = done.stdout.decode()
        self.assertEqual(0, done.returncode, out + done.stderr.decode())
        self.assertEqual(37, out.count("ok: "), out)
        self.assertIn("0 failed", out)
        c = counters(self.gateway)
        self.assertEqual({"requests": 37, "replies passed back": 37, "station exceptions": 14,
                          "exception code 1": 2, "exception code 2": 8, "exception code 3": 4,
                          "target failed sent": 0, "path unavailable sent": 0},
                         {k: c[k] for k in ("requests", "replies passed back", "station exceptions",
                                            "exception code 1", "exception code 2",
                                            "exception code 3", "target failed sent",
                                            "path unavailable sent")})

    def test_eight_pymodbus_clients_at_once_each_get_their_own_values_back(self):
        errors = []
        rounds = 15

        def client(n):
            rng = random.Random(n)
            master = ModbusTcpClient("127.0.0.1", port=self.gateway.port, timeout=10)
            try:
                if not master.connect():
                    errors.append(f"client {n}: no connection")
                    return
                base = 1000 * n
                for r in range(rounds):
                    words = [rng.randrange(65536) for _ in range(20)]
                    bits = [rng.random() < 0.5 for _ in range(24)]
                    for response in (master.write_registers(base, words, slave=STATION),
                                     master.write_coils(base, bits, slave=STATION),
                                     master.write_register(base + 20, r, slave=STATION)):
                        if response.isError():
                            errors.append(f"client {n} round {r}: {response}")
                    read = master.read_holding_registers(base, 21, slave=STATION)
                    if read.isError() or read.registers != words + [r]:
                        errors.append(f"client {n} round {r}: registers {read}")
                    read = master.read_coils(base, 24, slave=STATION)
                    if read.isError() or read.bits[:24] != bits:
                        errors.append(f"client {n} round {r}: coils {read}")
            finally:
                master.close()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual([], errors)
        c = counters(self.gateway)
        self.assertEqual(8 * rounds * 5, c["replies passed back"])
        self.assertEqual(8, c["connections accepted"])

    def test_pipelined_requests_are_answered_in_order(self):
        client = MbapClient(self, self.gateway.port)
        # More than a connection may have in flight, in one segment.
        requests = b""
        for i in range(40):
            requests += mbap(2 * i, STATION, write_register_pdu(500 + i, 1000 + i))
            requests += mbap(2 * i + 1, STATION, read_registers_pdu(500, i + 1))
        client.send(requests)
        for i in range(40):
            self.assertEqual((2 * i, STATION, write_register_pdu(500 + i, 1000 + i)), client.reply())
            transaction, unit, pdu = client.reply()
            self.assertEqual((2 * i + 1, STATION), (transaction, unit))
            self.assertEqual(struct.pack(f">BB{i + 1}H", 3, 2 * (i + 1), *range(1000, 1001 + i)),
                             pdu)

    def test_replies_taken_late_come_in_order_and_a_master_taking_none_is_closed(self):
        slow = MbapClient(self, self.gateway.port, receive_buffer=4096)
        self.assertEqual((1, STATION, write_register_pdu(600, 4321)),
                         slow.ask(1, STATION, write_register_pdu(600, 4321)))
        # 150 reads of 125 words, 38,850 bytes of replies, all answered
        # before the master takes the first.
        slow.send(b"".join(mbap(t, STATION, read_registers_pdu(600, 125)) for t in range(150)))
        deadline = time.monotonic() + 20
        while counters(self.gateway)["replies passed back"] < 151 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(151, counters(self.gateway)["replies passed back"])
        for t in range(150):
            transaction, unit, pdu = slow.reply()
            self.assertEqual((t, STATION, 3, 250, 4321), (transaction, unit, pdu[0], pdu[1],
                                                          struct.unpack(">H", pdu[2:4])[0]))
            self.assertEqual(252, len(pdu))
        # A master that never reads is closed once the system's buffers are
        # full and more than 64 KiB wait in the gateway; the other master is
        # served on. 20,000 replies are 5.2 MB, more than the system holds.
        greedy = MbapClient(self, self.gateway.port, receive_buffer=4096)
        start = self.gateway.line_count()
        try:
            greedy.send(b"".join(mbap(t & 0xFFFF, STATION, read_registers_pdu(0, 125))
                                 for t in range(20000)))
        except OSError:
            pass  # closed while it sent
        self.gateway.wait_for(r"closed: it left \d+ bytes of replies untaken, more than the "
                              r"65536 allowed", 30, start)
        self.assertEqual((2, STATION, write_register_pdu(601, 5)),
                         slow.ask(2, STATION, write_register_pdu(601, 5)))

    def test_a_broadcast_goes_on_the_line_and_gets_no_reply(self):
        client = MbapClient(self, self.gateway.port)
        client.send(mbap(1, 0, write_register_pdu(7, 77)) + mbap(2, STATION, read_registers_pdu(7, 1)))
        # The reply to the read is the first to come: the broadcast has none.
        self.assertEqual((2, STATION, bytes([3, 2, 0, 77])), client.reply())
        self.panel.wait_for(r"LW 7 = 77")
        self.gateway.wait_for(r'#1 station 0: write single register 7 = 77: out ":000600070'
                              r'04D[0-9A-F]{2}\\r\\n" in none awaited .*broadcast, no reply')
        self.assertIsNone(client.reply(timeout=0.3))
        self.assertEqual(1, counters(self.gateway)["broadcasts sent"])

    def test_every_bad_input_closes_only_its_connection(self):
        cases = [
            ("protocol identifier 1", mbap(1, STATION, read_registers_pdu(0, 1), protocol=1),
             "protocol identifier 1, not 0"),
            ("length 1", mbap(1, STATION, b"", length=1), "length 1, outside 2 to 254"),
            ("length 255", mbap(1, STATION, b"", length=255), "length 255, outside 2 to 254"),
            ("a read of 6 PDU bytes", mbap(1, STATION, read_registers_pdu(0, 1) + b"\0"),
             r"function 3 \(read holding registers\) with 6 PDU bytes, not 5"),
            ("a write whose byte count is not its data",
             mbap(1, STATION, bytes([16, 0, 0, 0, 1, 4, 0, 1])),
             r"function 16 \(write multiple registers\) with byte count 4 and 2 data bytes"),
        ]
        bystander = MbapClient(self, self.gateway.port)
        for n, (what, data, reason) in enumerate(cases):
            with self.subTest(what):
                bad = MbapClient(self, self.gateway.port)
                # A good request first: a bad frame closes, not one before it.
                self.assertEqual((9, STATION, write_register_pdu(30 + n, n)),
                                 bad.ask(9, STATION, write_register_pdu(30 + n, n)))
                bad.send(data)
                self.assertTrue(bad.closed_by_peer())
                self.gateway.wait_for(r"127\.0\.0\.1:\d+ closed: it sent no Modbus TCP request: "
                                      + reason)
                self.assertEqual((n, STATION, bytes([3, 2, 0, n])),
                                 bystander.ask(n, STATION, read_registers_pdu(30 + n, 1)))
        self.assertEqual(len(cases), counters(self.gateway)["connections closed bad"])

    def test_a_frame_in_pieces_is_assembled(self):
        client = MbapClient(self, self.gateway.port)
        request = mbap(0x4242, STATION, bytes([16, 0, 40, 0, 2, 4, 0xAB, 0xCD, 0x01, 0x02]))
        for i in range(len(request)):
            client.send(request[i:i + 1])
            time.sleep(0.01)
        self.assertEqual((0x4242, STATION, bytes([16, 0, 40, 0, 2])), client.reply())
        self.assertEqual((1, STATION, bytes([3, 4, 0xAB, 0xCD, 1, 2])),
                         client.ask(1, STATION, read_registers_pdu(40, 2)))

    def test_every_listen_address_is_served_ipv6_too(self):
        g = Panel(self, "--listen", "[::1]:0", "--listen", "127.0.0.1:0", self.target,
                  program=GATEWAY.program)
        names = re.findall(r"listening on tcp (\S+)", g.output)
        self.assertEqual(2, len(names), g.output)
        self.assertRegex(names[0], r"^\[::1\]:\d+$")
        self.assertRegex(names[1], r"^127\.0\.0\.1:\d+$")
        for family, name in zip((socket.AF_INET6, socket.AF_INET), names):
            host, port = name.rsplit(":", 1)
            with socket.socket(family) as sock:
                sock.settimeout(5)
                sock.connect((host.strip("[]"), int(port)))
                sock.sendall(mbap(3, STATION, read_registers_pdu(0, 1)))
                self.assertEqual(mbap(3, STATION, bytes([3, 2, 0, 0])), sock.recv(64))

    def test_counters_and_a_clean_stop(self):
        client = MbapClient(self, self.gateway.port)
        client.ask(1, STATION, read_registers_pdu(0, 1))
        client.ask(2, STATION, read_registers_pdu(60000, 1))
        c = counters(self.gateway)
        self.assertEqual((2, 2, 1, 1), (c["requests"], c["replies passed back"],
                                        c["exception code 2"], c["connections open"]))
        self.assertEqual(0, self.gateway.stop(signal.SIGTERM))
        self.assertIn("stopping on SIGTERM", self.gateway.output)


class Failures(unittest.TestCase):
    """What the gateway answers itself: a station that is silent, a target
    that has gone, a connection that stalls."""

    def setUp(self):
        self.port = free_port()
        self.panel = Panel(self, "--listen", f"127.0.0.1:{self.port}", "--station", STATION,
                           "--trace")

    def test_a_silent_station_gets_exception_11_while_other_connections_are_served(self):
        g = gateway(self, f"127.0.0.1:{self.port}", "--timeout", 300)
        silent = MbapClient(self, g.port)
        other = MbapClient(self, g.port)
        # The driver answers station 1 only.
        silent.send(b"".join(mbap(t, 9, read_registers_pdu(0, 1)) for t in (1, 2, 3)))
        # The first of them is on the line once the panel has seen it.
        self.panel.wait_for(r'rx ":090300000001F3\\r\\n" result 7')
        self.assertEqual((7, STATION, bytes([3, 2, 0, 0])), other.ask(7, STATION, read_registers_pdu(0, 1)))
        for t in (1, 2, 3):
            self.assertEqual((t, 9, bytes([0x83, TARGET_FAILED])), silent.reply())
        # Its trace line is written before the answer, but read from the
        # gateway's output by a thread of its own, perhaps after the answer.
        g.wait_for(r" #3 ")
        lines = [line for line in g.output.splitlines() if " #" in line]
        order = [line.split(" #")[1].split(" ")[0] for line in lines]
        # Round robin: the other connection's request went on the line right
        # after the first silent one, not after all three.
        self.assertEqual(["1", "7", "2", "3"], order)
        self.assertIn("no reply within 300 ms: exception 11 (gateway target device failed to "
                      "respond) sent", lines[0])
        c = counters(g)
        self.assertEqual((3, 3, 0), (c["timeouts"], c["target failed sent"], c["requests sent again"]))

    def test_a_connection_has_at_most_16_requests_in_flight_and_the_rest_waits(self):
        g = gateway(self, f"127.0.0.1:{self.port}", "--timeout", 1000)
        client = MbapClient(self, g.port)
        client.send(b"".join(mbap(t, 9, read_registers_pdu(0, 1)) for t in range(40)))
        # Taken: the one on the line and 15 behind it; the other 24 wait in
        # the socket's buffers until answers make room.
        self.panel.wait_for(r'rx ":090300000001F3\\r\\n" result 7')
        deadline = time.monotonic() + 10
        while counters(g)["requests"] < 16 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(16, counters(g)["requests"])
        self.assertEqual((0, 9, bytes([0x83, TARGET_FAILED])), client.reply())
        # One answered: one more taken.
        deadline = time.monotonic() + 10
        while counters(g)["requests"] < 17 and time.monotonic() < deadline:
            time.sleep(0.05)
        c = counters(g)
        self.assertEqual((17, 1), (c["requests"], c["target failed sent"]))

    def test_a_target_gone_gives_exception_10_and_service_resumes_when_it_is_back(self):
        g = gateway(self, f"127.0.0.1:{self.port}", "--timeout", 500)
        client = MbapClient(self, g.port)
        self.assertEqual((1, STATION, write_register_pdu(3, 33)), client.ask(1, STATION, write_register_pdu(3, 33)))
        self.assertEqual(0, self.panel.stop())
        g.wait_for(r"line to 127\.0\.0\.1:\d+ lost")
        self.assertEqual((2, STATION, bytes([0x83, PATH_UNAVAILABLE])),
                         client.ask(2, STATION, read_registers_pdu(3, 1)))
        self.assertEqual((3, STATION, bytes([0x86, PATH_UNAVAILABLE])),
                         client.ask(3, STATION, write_register_pdu(3, 1)))
        self.panel = Panel(self, "--listen", f"127.0.0.1:{self.port}", "--station", STATION)
        # The gateway tries again at doubling intervals up to every 5 s.
        deadline = time.monotonic() + 20
        transaction = 10
        while True:
            transaction += 1
            reply = client.ask(transaction, STATION, write_register_pdu(3, 44))
            if reply[2] != bytes([0x86, PATH_UNAVAILABLE]) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual((transaction, STATION, write_register_pdu(3, 44)), reply)
        self.assertEqual((99, STATION, bytes([3, 2, 0, 44])), client.ask(99, STATION, read_registers_pdu(3, 1)))
        self.assertGreaterEqual(counters(g)["path unavailable sent"], 2)

    def test_a_stalled_connection_is_closed_after_the_idle_timeout(self):
        g = gateway(self, f"127.0.0.1:{self.port}", "--idle-timeout", 1)
        stalled = MbapClient(self, g.port)
        stalled.send(mbap(1, STATION, read_registers_pdu(0, 1))[:5])
        self.assertTrue(stalled.closed_by_peer(timeout=10))
        g.wait_for(r"closed: no complete request for 1 s \(--idle-timeout\)")
        self.assertEqual(1, counters(g)["connections closed idle"])

    def test_with_every_slot_taken_a_newcomer_is_refused_or_displaces_the_idlest(self):
        g = gateway(self, f"127.0.0.1:{self.port}", "--max-connections", 2, "--displace-after", 2)
        first, second = MbapClient(self, g.port), MbapClient(self, g.port)
        for n, client in enumerate((first, second)):
            self.assertEqual((n, STATION, bytes([3, 2, 0, 0])),
                             client.ask(n, STATION, read_registers_pdu(0, 1)))
        # Both polled just now: the newcomer is closed at once, unserved.
        knocker = MbapClient(self, g.port)
        self.assertTrue(knocker.closed_by_peer())
        g.wait_for(r"127\.0\.0\.1:\d+ refused: 2 masters are connected")
        time.sleep(1.0)
        self.assertEqual((5, STATION, bytes([3, 2, 0, 0])),
                         second.ask(5, STATION, read_registers_pdu(0, 1)))
        time.sleep(1.2)
        # The first has been idle for 2 s, the second for about 1 s: the
        # first makes room.
        newcomer = MbapClient(self, g.port)
        self.assertEqual((6, STATION, bytes([3, 2, 0, 0])),
                         newcomer.ask(6, STATION, read_registers_pdu(0, 1)))
        self.assertTrue(first.closed_by_peer())
        self.assertEqual((7, STATION, bytes([3, 2, 0, 0])),
                         second.ask(7, STATION, read_registers_pdu(0, 1)))
        c = counters(g)
        self.assertEqual((1, 1, 2), (c["connections refused"], c["connections displaced"],
                                     c["connections open"]))

    def test_the_options_come_from_a_settings_file(self):
        folder = tempfile.mkdtemp(prefix="mas-gateway-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        config = os.path.join(folder, "gateway.conf")
        with open(config, "w") as f:
            f.write(f"; a gateway\ntarget=127.0.0.1:{self.port}\nlisten=127.0.0.1:0\n"
                    "trace=true\ntimeout=250\n")
        g = Panel(self, "--config", config, program=GATEWAY.program)
        self.assertIn(f"options from {config}", g.output)
        self.assertIn("reply timeout 250 ms", g.output)
        client = MbapClient(self, g.port)
        self.assertEqual((5, STATION, bytes([3, 2, 0, 0])), client.ask(5, STATION, read_registers_pdu(0, 1)))
        with open(config, "a") as f:
            f.write("frame-gap=5\n")
        done = subprocess.run([GATEWAY.program, "--config", config], capture_output=True, timeout=10)
        self.assertEqual(2, done.returncode)
        self.assertIn(f"frame-gap on line 6 of the config file {config}: there is no such option",
                      done.stderr.decode())


class OverSerial(unittest.TestCase, MbpollThrough):
    """The gateway in front of the host program on a serial line (a pty pair)."""

    def setUp(self):
        self.line = SerialLine(self)
        self.panel = Panel(self, "--serial", self.line.panel, "--station", STATION)
        self.gateway = gateway(self, self.line.master)

    def test_mbpoll_reads_and_writes(self):
        self.check_mbpoll(self.gateway.port)

    def test_pymodbus_reads_and_writes_and_the_line_comes_back_after_a_loss(self):
        master = ModbusTcpClient("127.0.0.1", port=self.gateway.port, timeout=10)
        self.assertTrue(master.connect())
        self.addCleanup(master.close)
        self.assertFalse(master.write_registers(100, [1, 2, 3], slave=STATION).isError())
        self.assertEqual([1, 2, 3], master.read_input_registers(100, 3, slave=STATION).registers)
        self.line.stop()
        self.gateway.wait_for(r"line to \S+ lost: the device went away")
        client = MbapClient(self, self.gateway.port)
        self.assertEqual((1, STATION, bytes([0x83, PATH_UNAVAILABLE])),
                         client.ask(1, STATION, read_registers_pdu(100, 1)))
        self.line.start()
        deadline = time.monotonic() + 20
        transaction = 1
        while True:
            transaction += 1
            reply = client.ask(transaction, STATION, read_registers_pdu(100, 1), timeout=10)
            if reply[2] != bytes([0x83, PATH_UNAVAILABLE]) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual((transaction, STATION, bytes([3, 2, 0, 1])), reply)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--gateway", required=True)
    parser.add_argument("--libmodbus-client")
    known, rest = parser.parse_known_args()
    GATEWAY.program = known.gateway
    GATEWAY.client = known.libmodbus_client
    sys.argv = [sys.argv[0]] + rest
    harness.main()
