"""The web page's server under hostile clients: a request head that never
ends, bodies over the 4 KiB cap (chunked and with Content-Length), and
hundreds of connections that drip a byte now and then or send nothing,
connections that hold every place at the door, and the answers the door
writes itself.

Every attack runs beside a Modbus master that polls throughout, and every
one of its requests must be answered; the page must keep answering its own
user; and the program's resident set may grow by at most
RSS_GROWTH_BOUND_KB (host/README.md, "The web page": what the server's
front door may hold). The attackers come from other loopback addresses than
the page's user (127.0.0.1), as they would from other machines."""

import json
import signal
import socket
import threading
import time
import unittest

import webpage
import harness
from webpage import STATION, get, web_panel
from harness import CONFIG, RSS_GROWTH_BOUND_KB, RawClient, frame
from test_service import RssWatch

READ_TWO = frame(f"{STATION:02X}0300000002")
MAX_REQUEST = 8192 + 4096 + 1024  # head, body and chunk framing: what the server reads at most
REQUEST_DEADLINE_S = 10
PER_ADDRESS = 16


class Poller(threading.Thread):
    """A Modbus master that reads LW 0 and 1 every 10 ms until stopped; every
    request must be answered within 2 s."""

    def __init__(self, test, port):
        super().__init__(daemon=True)
        self.client = RawClient(test, port)
        self.answered = 0
        self.missed = 0
        self._halt = threading.Event()

    def run(self):
        while not self._halt.wait(0.01):
            self.client.send(READ_TWO)
            if self.client.reply(timeout=2) is None:
                self.missed += 1
            else:
                self.answered += 1

    def halt(self):
        self._halt.set()
        self.join(timeout=5)

    def check(self, test):
        self.halt()
        test.assertEqual(self.missed, 0, "Modbus requests left unanswered")
        test.assertGreater(self.answered, 50, "the master was answered too seldom to tell")


class Attack:
    """The page, a polling master and the resident set's watch, around one
    attack; `finish` checks what every attack must leave intact."""

    def __init__(self, test):
        self.test = test
        self.panel = web_panel(test, "--quiet")
        self.test.assertEqual(get(self.panel, "/api/info").status, 200)
        self.poller = Poller(test, self.panel.port)
        self.poller.start()
        test.addCleanup(self.poller.halt)
        self.rss = RssWatch(self.panel.process.pid)
        self.rss.start()

    def page_answers(self):
        """The page answers its user within 2 s."""
        start = time.monotonic()
        answer = get(self.panel, "/api/values?area=LW&start=0&count=2")
        took = time.monotonic() - start
        self.test.assertEqual(answer.status, 200)
        self.test.assertLess(took, 2, "the page took this long to answer its user")

    def finish(self):
        self.page_answers()
        grown = self.rss.finish()
        print(f"  resident set grew by {grown} KB", flush=True)
        if not CONFIG.sanitized:
            self.test.assertLess(grown, RSS_GROWTH_BOUND_KB, "resident set grew by this many KB")
        self.poller.check(self.test)


def connect(port, source="127.0.0.1", timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def answer_of(sock, timeout):
    """The status of the answer on sock and whether the server closed the
    connection after it: (status or None, closed)."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return (int(data.split()[1]) if data.startswith(b"HTTP/1.1 ") else None), False
    except ConnectionResetError:
        pass
    return (int(data.split()[1]) if data.startswith(b"HTTP/1.1 ") else None), True


HOST = b"Host: 127.0.0.1\r\n"
JSON_POST = b"POST /api/write HTTP/1.1\r\n" + HOST + b"Content-Type: application/json\r\n"

# Attacks that send a request past a bound and then as much as they can.
FLOODS = [
    ("endless header lines", b"GET /api/info HTTP/1.1\r\n" + HOST, b"a: b\r\n", 431),
    ("a chunked body over the cap", JSON_POST + b"Transfer-Encoding: chunked\r\n\r\n",
     b"400\r\n" + b"x" * 1024 + b"\r\n", 413),
    ("a Content-Length body over the cap", JSON_POST + b"Content-Length: 104857600\r\n\r\n",
     b"x" * 1024, 413),
]


class Floods(unittest.TestCase):
    """A request past a bound is answered at once with its status, and its
    connection closed; a client that goes on sending costs no memory."""

    def test_each_bound_answers_at_once_and_a_flood_holds_nothing(self):
        for name, head, filler, status in FLOODS:
            with self.subTest(attack=name):
                attack = Attack(self)
                # Just past the bound, then silence: the answer must not wait
                # for the rest of the request.
                sock = connect(attack.panel.web_port, "127.0.3.1")
                self.addCleanup(sock.close)
                data = head
                while len(data) < MAX_REQUEST + 4096:
                    data += filler
                sock.sendall(data)
                self.assertEqual(answer_of(sock, timeout=3), (status, True))
                sock.close()

                # Then for 5 s, connection after connection, as much as each
                # takes (100 MB at most): the server closes each long before.
                sent, closed = flood(attack.panel.web_port, head, filler, seconds=5,
                                     budget=100 << 20)
                print(f"  {name}: {len(sent)} floods, each closed by the server after "
                      f"{min(sent) >> 10} to {max(sent) >> 10} KB", flush=True)
                self.assertTrue(closed, f"the server took {sent[-1]} bytes and did not close")
                attack.finish()


def flood(port, head, filler, seconds, budget, connections=200):
    """For `seconds`, connection after connection (at most `connections`):
    sends head, then filler as fast as the connection takes it, until the
    server closes it, `budget` bytes are sent or 5 s pass. Returns the bytes
    sent on each connection, and whether the server closed every one."""
    block = filler * max(1, 65536 // len(filler))
    end = time.monotonic() + seconds
    sent = []
    while time.monotonic() < end and len(sent) < connections:
        sock = connect(port, "127.0.3.2")
        sent.append(0)
        given_up = time.monotonic() + 5
        try:
            sock.sendall(head)
            sock.settimeout(1)
            while sent[-1] < budget and time.monotonic() < given_up:
                try:
                    sent[-1] += sock.send(block)
                except socket.timeout:
                    continue
            return sent, False
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            sock.close()
        time.sleep(0.02)  # one attacker, spread over the seconds the master polls
    return sent, True


# Connections that hold on: each gets a request line, then one byte every
# `drip` seconds (None: nothing more).
HOLDS = [("200 slow-drip connections", 1.0), ("200 silent connections", None)]
ATTACKERS = [f"127.0.1.{n}" for n in range(1, 21)]  # 20 addresses, 10 connections each


class HeldConnections(unittest.TestCase):
    """Connections that send their request slowly, or never, hold no worker:
    the page answers its user and a new stream opens while they are open, and
    the server closes each of them when its request's time is up."""

    def test_held_connections_neither_lock_the_page_nor_stay_open(self):
        for name, drip in HOLDS:
            with self.subTest(attack=name):
                attack = Attack(self)
                socks = [connect(attack.panel.web_port, ATTACKERS[n % len(ATTACKERS)])
                         for n in range(200)]
                for sock in socks:
                    self.addCleanup(sock.close)
                    if drip is not None:
                        sock.sendall(b"GET /api/info HTTP/1.1\r\n")
                opened = time.monotonic()
                dripper = Dripper(socks, drip) if drip is not None else None
                for _ in range(5):
                    attack.page_answers()
                    time.sleep(0.5)
                stream = webpage.EventStream(self, attack.panel, "LW:0:2")
                self.assertEqual(stream.response.status, 200)
                self.assertIsNotNone(stream.next(timeout=2), "no event on the page's stream")
                stream.close()
                # Each is closed when its time is up, however it drips.
                left = opened + REQUEST_DEADLINE_S + 3 - time.monotonic()
                still_open = [s for s in socks if not closed_within(s, max(0.1, left))]
                if dripper:
                    dripper.finish()
                self.assertEqual(len(still_open), 0, "connections still open after the deadline")
                attack.finish()


class Dripper(threading.Thread):
    """Sends one byte on each connection every `period` seconds."""

    def __init__(self, socks, period):
        super().__init__(daemon=True)
        self.socks = socks
        self.period = period
        self._halt = threading.Event()
        self.start()

    def run(self):
        while not self._halt.wait(self.period):
            for sock in self.socks:
                try:
                    sock.send(b"X")
                except OSError:
                    pass

    def finish(self):
        self._halt.set()
        self.join(timeout=5)


def closed_within(sock, timeout):
    """True when the server ends the connection within timeout (what it
    answers before is read and dropped)."""
    deadline = time.monotonic() + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            sock.settimeout(left)
            if not sock.recv(65536):
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


class Holder(threading.Thread):
    """Keeps `count` connections from each of `addresses` open, each sent
    `start` (None: nothing), and opens another for every one the server
    closes, until stopped: slow or silent clients that never give up."""

    def __init__(self, port, addresses, count, start):
        super().__init__(daemon=True)
        self.port, self.start_bytes = port, start
        self.socks = [self.open(address) for address in addresses for _ in range(count)]
        self.reopened = 0
        self._halt = threading.Event()
        self.start()

    def open(self, address):
        sock = connect(self.port, address)
        if self.start_bytes:
            sock.sendall(self.start_bytes)
        sock.setblocking(False)
        return sock

    def run(self):
        while not self._halt.wait(0.05):
            for i, sock in enumerate(self.socks):
                try:
                    sock.recv(65536)  # an answer (408) or the end: either way it is let go
                    gone = True
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    address = sock.getsockname()[0]
                    sock.close()
                    try:
                        self.socks[i] = self.open(address)
                        self.reopened += 1
                    except OSError:
                        pass

    def finish(self):
        self._halt.set()
        self.join(timeout=5)
        for sock in self.socks:
            sock.close()


# Connections that hold the door: the user's own address's 16 places, or
# every one of the page's 256, with nothing or half a request.
DOOR_HOLDERS = [
    ("16 silent connections from the user's address, reopened", ["127.0.0.1"], PER_ADDRESS,
     None),
    ("260 half-sent requests from 20 addresses, reopened", ATTACKERS, 13,
     b"GET /api/info HTTP/1.1\r\n" + HOST),
]
HONEST_REQUESTS = 20


class FrontDoor(unittest.TestCase):
    """When a newcomer finds its address's places or all of them taken, the
    oldest incomplete request gives way (answered 408): a request that comes
    whole is answered within a second, however many hold the door."""

    def test_a_whole_request_is_answered_whoever_holds_the_door(self):
        for name, addresses, count, start in DOOR_HOLDERS:
            with self.subTest(attack=name):
                attack = Attack(self)
                holder = Holder(attack.panel.web_port, addresses, count, start)
                self.addCleanup(holder.finish)
                time.sleep(1)  # every holder past the age at which it gives way
                answered = 0
                others = []
                for _ in range(HONEST_REQUESTS):
                    sock = connect(attack.panel.web_port)
                    sock.sendall(b"GET /api/info HTTP/1.1\r\n" + HOST + b"\r\n")
                    sock.settimeout(1)
                    try:
                        data = sock.recv(65536)
                    except OSError as error:
                        data = repr(error).encode()
                    sock.close()
                    if data.startswith(b"HTTP/1.1 200 "):
                        answered += 1
                    else:
                        others.append(data)
                    time.sleep(0.1)
                holder.finish()
                print(f"  {name}: {answered} of {HONEST_REQUESTS} requests answered, "
                      f"{holder.reopened} holders reopened", flush=True)
                self.assertEqual(answered, HONEST_REQUESTS, f"the others: {others}")
                self.assertGreater(holder.reopened, 0, "no holder was made to give way")
                attack.finish()

    def test_a_refusal_is_written_after_the_request_is_read(self):
        """16 connections let in at once hold every place of their address,
        none of them read yet and so none to give way: newcomers behind them
        that sent their request are answered 503, with a message, after it is
        read, so that they see it rather than a reset."""
        panel = web_panel(self, "--quiet")
        # Stopped, the program lets the system queue every connection: it
        # then takes them in one turn.
        panel.process.send_signal(signal.SIGSTOP)
        try:
            holders = [connect(panel.web_port, "127.0.2.1") for _ in range(PER_ADDRESS)]
            newcomers = [connect(panel.web_port, "127.0.2.1") for _ in range(8)]
            for sock in holders + newcomers:
                self.addCleanup(sock.close)
            for sock in newcomers:
                sock.sendall(b"GET /api/info HTTP/1.1\r\n" + HOST + b"\r\n")
        finally:
            panel.process.send_signal(signal.SIGCONT)
        time.sleep(0.2)  # a server that closes unread has reset them by now
        for n, sock in enumerate(newcomers):
            with self.subTest(newcomer=n):
                sock.settimeout(3)
                data = b""
                try:
                    while chunk := sock.recv(4096):
                        data += chunk
                except ConnectionResetError:
                    self.fail(f"the newcomer was reset; it had {data!r}")
                self.assertTrue(data.startswith(b"HTTP/1.1 503 "), data)
                body = json.loads(data.split(b"\r\n\r\n", 1)[1])
                self.assertIn("16 connections from 127.0.2.1 are open already",
                              body["error"])
        self.assertEqual(get(panel, "/api/info").status, 200)


# The front door's own answers quote what the client sent: any byte must
# leave them valid JSON.
QUOTED_BYTES = [("a control byte", b"gz\x01ip"), ("a DEL byte", b"gz\x7fip"),
                ("a byte that is not UTF-8", b"gz\xffip"), ("a quote and a backslash", b'g"z\\')]


class Answers(unittest.TestCase):
    """What the front door answers itself."""

    def setUp(self):
        self.panel = web_panel(self, "--quiet")

    def exchange(self, data, timeout=3):
        sock = connect(self.panel.web_port)
        self.addCleanup(sock.close)
        sock.sendall(data)
        sock.settimeout(timeout)
        answer = b""
        try:
            while chunk := sock.recv(65536):
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return answer

    def test_a_refusal_is_valid_json_whatever_bytes_it_quotes(self):
        for name, coding in QUOTED_BYTES:
            with self.subTest(coding=name):
                answer = self.exchange(JSON_POST + b"Transfer-Encoding: " + coding + b"\r\n\r\n")
                self.assertTrue(answer.startswith(b"HTTP/1.1 501 "), answer)
                error = json.loads(answer.split(b"\r\n\r\n", 1)[1])["error"]
                self.assertIn("the transfer coding", error)
                self.assertIn(coding.decode("latin-1").lower(), error)

    def test_two_host_headers_are_a_bad_request(self):
        for hosts in ([b"127.0.0.1", b"127.0.0.1"], [b"127.0.0.1", b"example.com"]):
            with self.subTest(hosts=hosts):
                head = b"GET /api/info HTTP/1.1\r\n" + b"".join(b"Host: " + h + b"\r\n" for h in hosts)
                answer = self.exchange(head + b"\r\n")
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer)
                self.assertIn(b"two Host headers", answer)

    def test_expect_100_continue_gets_one_100_continue(self):
        body = b'{"area":"LW","start":0,"values":[1]}'
        head = (JSON_POST + b"Expect: 100-continue\r\nContent-Length: "
                + str(len(body)).encode() + b"\r\n\r\n")
        sock = connect(self.panel.web_port)
        self.addCleanup(sock.close)
        sock.sendall(head)
        sock.settimeout(3)
        first = sock.recv(65536)
        self.assertTrue(first.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"), first)
        sock.sendall(body)
        answer = first
        try:
            while chunk := sock.recv(65536):
                answer += chunk
        except socket.timeout:
            pass
        self.assertEqual(answer.count(b"100 Continue"), 1, answer)
        self.assertIn(b"HTTP/1.1 403 ", answer)  # writes are off: the request itself was served


class TraceNoise(unittest.TestCase):
    """With --trace, a client's noise is quoted line after line, each of
    tens of kilobytes: what the page keeps of the trace, and sends its open
    pages, is bounded by its size."""

    def test_a_trace_of_noise_holds_no_memory(self):
        panel = web_panel(self, "--trace", "--quiet")
        streams = [webpage.EventStream(self, panel, "LW:0:2") for _ in range(4)]
        for stream in streams:
            self.assertIsNotNone(stream.next(timeout=3))
        rss = RssWatch(panel.process.pid)
        rss.start()
        noise = bytes(range(0x80, 0x100)) * 512
        sent = 0
        displaced = 0
        end = time.monotonic() + 3
        while time.monotonic() < end:
            client = RawClient(self, panel.port)
            try:
                for _ in range(20):
                    client.send(noise)
                    sent += len(noise)
            except (ConnectionResetError, BrokenPipeError):
                # A client that never sent a frame is no master: when the
                # program lags behind the closed ones, every slot is held and
                # a newcomer displaces it. The next one goes on with the noise.
                displaced += 1
            client.sock.close()
        get(panel, "/api/status")
        grown = rss.finish()
        kept = sum(len(text) for _, text in get(panel, "/api/status").json()["trace"])
        print(f"  {sent >> 20} MB of noise ({displaced} clients displaced): resident set grew "
              f"by {grown} KB, {kept} characters of trace kept", flush=True)
        # Quoted, the noise is four times as long: far more than is kept.
        self.assertGreaterEqual(sent, 4 << 20, "too little noise sent to fill the trace")
        self.assertLessEqual(kept, 128 * 1024)
        if not CONFIG.sanitized:
            self.assertLess(grown, RSS_GROWTH_BOUND_KB, "resident set grew by this many KB")


if __name__ == "__main__":
    harness.main()
