"""The web page's HTTP side, request by request: the page's files, the
values, the status, the event stream and the writes, with every refusal and
its message. A pymodbus master over TCP is the other side of LB and LW."""

import json
import os
import re
import socket
import tempfile
import time
import unittest

import webpage
import harness
from webpage import EventStream, Panel, STATION, escaped, get, master, post_json, request, web_panel


class PageFiles(unittest.TestCase):
    """The page and its two files come from the program itself."""

    def test_page_script_and_style_are_served_with_their_types(self):
        panel = web_panel(self)
        cases = [("/", "text/html", b'<script src="app.js"'),
                 ("/app.js", "text/javascript", b"EventSource"),
                 ("/style.css", "text/css", b"td.value.changed")]
        for path, content_type, excerpt in cases:
            with self.subTest(path=path):
                answer = get(panel, path)
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.headers["content-type"].startswith(content_type))
                self.assertIn(excerpt, answer.body)
        # The page runs its own files only: no inline script, no other site.
        policy = get(panel, "/").headers["content-security-policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertIn("default-src 'none'", policy)

    def test_unknown_path_is_404_with_a_message(self):
        panel = web_panel(self)
        answer = get(panel, "/api/nothing")
        self.assertEqual(answer.status, 404)
        self.assertEqual(answer.json(), {"error": "no such page: GET /api/nothing"})

    def test_a_name_that_is_not_loopback_is_refused_on_a_loopback_address(self):
        panel = web_panel(self)
        answer = get(panel, "/api/info", headers={"Host": f"example.com:{panel.web_port}"})
        self.assertEqual(answer.status, 403)
        self.assertIn('"example.com"', answer.json()["error"])
        for host in (f"localhost:{panel.web_port}", "127.0.0.1", f"[::1]:{panel.web_port}"):
            with self.subTest(host=host):
                self.assertEqual(get(panel, "/api/info", headers={"Host": host}).status, 200)


class Values(unittest.TestCase):
    """/api/values reads a range of LB or LW as a master wrote it."""

    def setUp(self):
        self.panel = web_panel(self)
        self.master = master(self, self.panel)
        self.master.write_registers(5, [1234, 0xFFFF], slave=STATION)
        self.master.write_register(60000, 77, slave=STATION)
        self.master.write_coils(3, [True, False, True], slave=STATION)

    def test_ranges_of_both_areas_up_to_the_last_address(self):
        cases = [("LW", 4, 4, [0, 1234, 65535, 0]),
                 ("LB", 2, 5, [0, 1, 0, 1, 0]),
                 ("LW", 59999, 2, [0, 77]),
                 ("LW", 0, 1000, [0] * 5 + [1234, 65535] + [0] * 993)]
        for area, start, count, expected in cases:
            with self.subTest(area=area, start=start, count=count):
                answer = get(self.panel, f"/api/values?area={area}&start={start}&count={count}")
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.json(), {"area": area, "start": start, "values": expected})

    def test_refusals_say_what_is_wrong(self):
        cases = [("area=LX&start=0&count=1", 'unknown area "LX": expected LB or LW'),
                 ("start=0&count=1", 'unknown area "": expected LB or LW'),
                 ("area=lw&start=0&count=1", 'unknown area "lw": expected LB or LW'),
                 ("area=LW&start=-1&count=1", "address -1 is outside LW (0 to 60000)"),
                 ("area=LB&start=60001&count=1", "address 60001 is outside LB (0 to 60000)"),
                 ("area=LW&start=x&count=1", 'start "x" is not a decimal number'),
                 ("area=LW&start=0", 'count "" is not a decimal number'),
                 ("area=LW&start=0&count=0", "count 0 is outside 1 to 1000"),
                 ("area=LW&start=0&count=1001", "count 1001 is outside 1 to 1000"),
                 ("area=LW&start=59999&count=3", "LW 59999 to 60001 goes past the end of LW (60000)")]
        for query, message in cases:
            with self.subTest(query=query):
                answer = get(self.panel, "/api/values?" + query)
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.json(), {"error": message})

    def test_info_says_writes_are_off_and_the_limits(self):
        self.assertEqual(get(self.panel, "/api/info").json(),
                         {"writes": False, "maxAddress": 60000, "maxCount": 1000, "maxTables": 16})


class Status(unittest.TestCase):
    """/api/status: the masters, the counters and the trace's own lines."""

    def test_masters_counters_and_trace(self):
        panel = web_panel(self, "--trace")
        first = master(self, panel)
        first.write_register(2, 9, slave=STATION)
        first.read_holding_registers(60000, 2, slave=STATION)  # exception 2
        first.read_holding_registers(0, 1, slave=STATION)
        second = master(self, panel)
        second.read_coils(0, 8, slave=STATION)
        local = second.socket.getsockname()
        panel.wait_for("rx .*:010100000008")

        status = get(panel, "/api/status").json()
        by_address = {m["address"]: m for m in status["masters"]}
        self.assertEqual(len(by_address), 2)
        mine = by_address[f"{local[0]}:{local[1]}"]
        self.assertEqual((mine["kind"], mine["requests"], mine["exceptions"]), ("tcp", 1, 0))
        other = [m for a, m in by_address.items() if a != f"{local[0]}:{local[1]}"][0]
        self.assertEqual((other["requests"], other["exceptions"]), (3, 1))
        self.assertLessEqual(other["since"], other["lastFrame"])
        self.assertLessEqual(other["lastFrame"], status["now"])

        # The counters are copied every 100 ms: wait for them to catch up.
        deadline = time.monotonic() + 3
        while dict(status["counters"]).get("frames received") != "4" and time.monotonic() < deadline:
            time.sleep(0.05)
            status = get(panel, "/api/status").json()
        counters = dict(status["counters"])
        self.assertEqual(counters["frames received"], "4")
        self.assertEqual(counters["exception replies"], "1 (code 2: 1)")
        self.assertEqual(list(counters)[0], "frames received")

        # The trace lines are the program's own, time stamps and all.
        printed = panel.output.splitlines()
        lines = [text for _, text in status["trace"]]
        self.assertIn(next(line for line in printed if "LW 2 = 9 (0x0009)" in line), lines)
        # The frames in words beside them, on the page as in the program's output.
        self.assertTrue(any(line.endswith(" -- station 1: read 8 coils from 0") for line in lines), lines)
        self.assertTrue(any(" -- station 1: exception 2 (illegal data address) to read holding registers"
                            in line for line in lines), lines)
        numbers = [n for n, _ in status["trace"]]
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))))

        # A master that leaves stays listed, after those connected, with the
        # time it left and what it sent.
        self.assertEqual([m["left"] for m in status["masters"]], [0, 0])
        second.close()
        deadline = time.monotonic() + 5
        while not get(panel, "/api/status").json()["masters"][-1]["left"]:
            self.assertLess(time.monotonic(), deadline, "the closed master is not marked as left")
            time.sleep(0.05)
        status = get(panel, "/api/status").json()
        connected, gone = status["masters"]
        self.assertEqual((connected["left"], connected["requests"]), (0, 3))
        self.assertEqual((gone["address"], gone["requests"]), (f"{local[0]}:{local[1]}", 1))
        self.assertLessEqual(gone["lastFrame"], gone["left"])
        self.assertLessEqual(gone["left"], status["now"])

    def test_the_masters_that_left_are_the_last_16(self):
        panel = web_panel(self, "--trace")
        staying = master(self, panel)
        staying.read_coils(0, 1, slave=STATION)
        ports = []
        for _ in range(20):
            client = harness.RawClient(self, panel.port)
            client.send(harness.frame("010300000001"))
            self.assertIsNotNone(client.reply())
            ports.append(client.sock.getsockname()[1])
            client.sock.close()
            panel.wait_for(rf"tcp 127\.0\.0\.1:{ports[-1]} disconnected")
        masters = get(panel, "/api/status").json()["masters"]
        self.assertEqual(masters[0]["left"], 0)
        gone = masters[1:]
        # The last to leave first.
        self.assertEqual([m["address"] for m in gone],
                         [f"127.0.0.1:{port}" for port in reversed(ports[-16:])])
        self.assertEqual(sorted(gone, key=lambda m: -m["left"]), gone)

    def test_times_come_with_the_programs_offset_from_utc(self):
        # A POSIX time zone 5.5 hours east of UTC ("MAS-05:30"): the page
        # shows the program's times as its trace does, wherever it is open.
        panel = web_panel(self, env=dict(os.environ, TZ="MAS-05:30"))
        self.assertEqual(get(panel, "/api/status").json()["utcOffset"], 5.5 * 3600)
        events = EventStream(self, panel, "LW:0:1")
        self.assertEqual(events.next()["utcOffset"], 5.5 * 3600)

    def test_the_serial_line_is_listed_beside_the_tcp_masters(self):
        from test_serial import RawSerial, SerialLine
        line = SerialLine(self)
        panel = web_panel(self, "--serial", line.panel)
        raw = RawSerial(self, line.master)
        raw.write(harness.frame("010300000001"))
        self.assertIsNotNone(raw.reply())
        raw.write(harness.frame("01030000FFFF"))  # exception 2 or 3
        self.assertIsNotNone(raw.reply())
        serial = [m for m in get(panel, "/api/status").json()["masters"] if m["kind"] == "serial"]
        self.assertEqual(len(serial), 1)
        self.assertEqual((serial[0]["address"], serial[0]["requests"], serial[0]["exceptions"]),
                         (line.panel, 2, 1))

    def test_the_trace_is_kept_by_its_size_and_a_long_line_is_cut(self):
        """A line of quoted noise is cut, its length said; short lines are
        not counted out by their number, only by their size."""
        panel = web_panel(self, "--trace")
        noise = harness.RawClient(self, panel.port)
        noise.send(bytes(range(0x80, 0x100)) * 32)  # quoted as \xNN: one line of over 16 KB
        panel.wait_for(r"ignored 4096 bytes")
        client = master(self, panel)
        for value in range(1, 251):
            client.write_register(1, value, slave=STATION)
        panel.wait_for(escaped("LW 1 = 250 (0x00FA)"))
        lines = [text for _, text in get(panel, "/api/status").json()["trace"]]
        self.assertTrue(any(line.endswith("LW 1 = 250 (0x00FA)") for line in lines))
        self.assertTrue(any(line.endswith("LW 1 = 1 (0x0001)") for line in lines),
                        "short lines were dropped while the trace kept was small")
        cut = [line for line in lines if "ignored 4096 bytes" in line]
        self.assertEqual(len(cut), 1, lines[:20])
        match = re.search(r"… \(cut: the line has (\d+) characters\)$", cut[0])
        self.assertIsNotNone(match, cut[0][-80:])
        self.assertGreater(int(match.group(1)), 16384)
        self.assertLessEqual(len(cut[0]), 2048 + len(match.group(0)))


class Events(unittest.TestCase):
    """/api/events: all values first, then only what changed, at most ten
    updates a second."""

    def test_first_event_has_everything_then_only_changes(self):
        panel = web_panel(self)
        client = master(self, panel)
        client.write_register(11, 5, slave=STATION)
        stream = EventStream(self, panel, "LW:10:4,LB:0:8")
        self.assertTrue(stream.response.getheader("Content-Type").startswith("text/event-stream"))
        first = stream.next()
        self.assertEqual(first["tables"], [{"full": [0, 5, 0, 0]}, {"full": [0] * 8}])
        self.assertIs(first["first"], True)
        self.assertIn("masters", first)
        self.assertIn("counters", first)
        self.assertTrue(first["trace"])

        client.write_register(13, 700, slave=STATION)
        client.write_coil(3, True, slave=STATION)
        changes = {}
        deadline = time.monotonic() + 3
        while len(changes) < 2 and time.monotonic() < deadline:
            event = stream.next()
            self.assertNotIn("first", event)
            for t, table in enumerate(event["tables"]):
                self.assertNotIn("full", table)
                for index, value in table.get("changes", []):
                    changes[(t, index)] = value
        self.assertEqual(changes, {(0, 3): 700, (1, 3): 1})

    def test_at_most_ten_updates_a_second_under_a_stream_of_writes(self):
        panel = web_panel(self, "--quiet")
        client = master(self, panel)
        stream = EventStream(self, panel, "LW:0:1")
        stream.next()
        start = time.monotonic()
        events = 0
        value = 0
        while time.monotonic() - start < 2.0:
            value += 1
            client.write_register(0, value, slave=STATION)
            if value % 20 == 0:
                event = stream.next(timeout=0.01)
                events += event is not None
        # Drain what the two seconds produced.
        while stream.next(timeout=0.3) is not None:
            events += 1
        self.assertGreater(value, 100, "the master wrote too little to tell")
        self.assertLessEqual(events, 22)
        self.assertGreaterEqual(events, 5)

    def test_refused_tables_say_why(self):
        panel = web_panel(self)
        cases = [("LW:0", 'table "LW:0": expected AREA:START:COUNT, such as LW:0:100'),
                 ("LQ:0:1", 'table "LQ:0:1": unknown area "LQ": expected LB or LW'),
                 ("LW:0:1001", 'table "LW:0:1001": count 1001 is outside 1 to 1000'),
                 ("LB:60000:2", 'table "LB:60000:2": LB 60000 to 60001 goes past the end of LB (60000)'),
                 (",".join(["LW:0:1"] * 17), "17 tables asked for; at most 16")]
        for tables, message in cases:
            with self.subTest(tables=tables):
                answer = get(panel, "/api/events?tables=" + tables)
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.json(), {"error": message})

    def test_a_page_that_reads_nothing_gives_its_place_to_a_new_one(self):
        """Eight streams hold every place for more than 3 s: when none of
        their clients reads, the ninth page is served (the one open the
        longest gives way); when each reads, it is refused."""
        tables = "LW:0:2"  # small updates, which no system's buffer is ever full of
        for name, reading, status in [("8 pages that read nothing", False, 200),
                                      ("8 pages that read", True, 503)]:
            with self.subTest(pages=name):
                panel = web_panel(self)
                if reading:
                    holders = [EventStream(self, panel, tables) for _ in range(8)]
                    for holder in holders:
                        self.assertIsNotNone(holder.next())
                else:
                    holders = []
                    for _ in range(8):
                        sock = socket.create_connection(("127.0.0.1", panel.web_port))
                        self.addCleanup(sock.close)
                        sock.sendall(f"GET /api/events?tables={tables} HTTP/1.1\r\n"
                                     "Host: 127.0.0.1\r\n\r\n".encode())
                        holders.append(sock)
                time.sleep(3.5)
                newcomer = EventStream(self, panel, "LW:0:1")
                self.assertEqual(newcomer.response.status, status)
                if status == 200:
                    self.assertIsNotNone(newcomer.next(), "no update on the new page")
                else:
                    self.assertIn("8 pages are open already", json.loads(newcomer.response.read())["error"])
                newcomer.close()

    def test_pages_beyond_eight_at_once_are_refused(self):
        panel = web_panel(self)
        streams = [EventStream(self, panel, "LW:0:1") for _ in range(8)]
        for stream in streams:
            self.assertIsNotNone(stream.next())
        answer = get(panel, "/api/events?tables=LW:0:1")
        self.assertEqual(answer.status, 503)
        self.assertIn("8 pages are open already", answer.json()["error"])
        # A page that goes away gives its place to the next one.
        streams[0].close()
        deadline = time.monotonic() + 5
        while get(panel, "/api/info").status == 200:
            stream = EventStream(self, panel, "LW:0:1")
            if stream.response.status == 200:
                break
            self.assertLess(time.monotonic(), deadline, "the closed page's place is not freed")
            time.sleep(0.2)


class Writes(unittest.TestCase):
    """POST /api/write: off unless --http-writes; checked; stored and
    reported as a master's write is."""

    def values(self, panel, area, start, count):
        return get(panel, f"/api/values?area={area}&start={start}&count={count}").json()["values"]

    def test_refused_unless_enabled(self):
        panel = web_panel(self)
        answer = post_json(panel, "/api/write", {"area": "LW", "address": 5, "values": [1]})
        self.assertEqual(answer.status, 403)
        self.assertEqual(answer.json()["error"], "writing from the page is off: start "
                         "modbus-ascii-panel with --http-writes to allow it")
        self.assertEqual(self.values(panel, "LW", 5, 1), [0])
        self.assertFalse(get(panel, "/api/info").json()["writes"])

    def test_write_is_stored_reported_and_read_by_the_master(self):
        panel = web_panel(self, writes=True)
        client = master(self, panel)
        cases = [({"area": "LW", "address": 7, "values": [4321]}, 1, "LW 7 = 4321 (0x10E1)"),
                 ({"area": "LW", "address": 60000, "values": [65535]}, 1, "LW 60000 = 65535 (0xFFFF)"),
                 ({"area": "LW", "address": 20, "values": [0x4049, 0x0FDB]}, 2, "LW 21 = 4059 (0x0FDB)"),
                 ({"area": "LB", "address": 9, "values": [1]}, 1, "LB 9 = 1"),
                 ({"area": "LB", "address": 60000, "values": [1]}, 1, "LB 60000 = 1")]
        for body, changed, line in cases:
            with self.subTest(body=body):
                answer = post_json(panel, "/api/write", body)
                self.assertEqual(answer.status, 200, answer.body)
                self.assertEqual(answer.json(), {"changed": changed})
                panel.wait_for(escaped(line))
        self.assertEqual(client.read_holding_registers(7, 1, slave=STATION).registers, [4321])
        self.assertEqual(client.read_holding_registers(20, 2, slave=STATION).registers,
                         [0x4049, 0x0FDB])
        self.assertEqual(client.read_coils(8, 2, slave=STATION).bits[:2], [False, True])

        # The same value again changes nothing and reports nothing.
        lines = panel.line_count()
        answer = post_json(panel, "/api/write", {"area": "LW", "address": 7, "values": [4321]})
        self.assertEqual(answer.json(), {"changed": 0})
        client.write_register(8, 1, slave=STATION)  # a later line to wait for
        panel.wait_for(escaped("LW 8 = 1 (0x0001)"), start=lines)
        self.assertNotIn("LW 7 =", "\n".join(panel.output.splitlines()[lines:]))

    def test_refusals_change_nothing(self):
        panel = web_panel(self, writes=True)
        cases = [
            (b"not json", 400, 'the request is not a JSON object {"area", "address", "values"}'),
            (b"[1, 2]", 400, 'the request is not a JSON object {"area", "address", "values"}'),
            ({"address": 1, "values": [1]}, 400, '"area" is missing: expected "LB" or "LW"'),
            ({"area": "LX", "address": 1, "values": [1]}, 400, 'unknown area "LX": expected LB or LW'),
            ({"area": "LW", "values": [1]}, 400, '"address" is missing or not a whole number'),
            ({"area": "LW", "address": "1", "values": [1]}, 400, '"address" is missing or not a whole number'),
            ({"area": "LW", "address": 1.5, "values": [1]}, 400, '"address" is missing or not a whole number'),
            ({"area": "LW", "address": -1, "values": [1]}, 400, "address -1 is outside LW (0 to 60000)"),
            ({"area": "LB", "address": 60001, "values": [1]}, 400, "address 60001 is outside LB (0 to 60000)"),
            ({"area": "LW", "address": 60000, "values": [1, 2]}, 400,
             "LW 60000 to 60001 goes past the end of LW (60000)"),
            ({"area": "LW", "address": 1, "values": []}, 400, '"values" must be a list of 1 to 2 values'),
            ({"area": "LW", "address": 1, "values": [1, 2, 3]}, 400, '"values" must be a list of 1 to 2 values'),
            ({"area": "LW", "address": 1, "values": 5}, 400, '"values" must be a list of 1 to 2 values'),
            ({"area": "LW", "address": 1, "values": [65536]}, 400, "LW value 65536 does not fit: LW holds 0 to 65535"),
            ({"area": "LW", "address": 1, "values": [7, -1]}, 400, "LW value -1 does not fit: LW holds 0 to 65535"),
            ({"area": "LW", "address": 1, "values": [2.5]}, 400, "LW value 2.5 does not fit: LW holds 0 to 65535"),
            ({"area": "LW", "address": 1, "values": ["7"]}, 400, 'LW value "7" does not fit: LW holds 0 to 65535'),
            ({"area": "LB", "address": 1, "values": [2]}, 400, "LB value 2 does not fit: LB holds 0 or 1"),
        ]
        lines = panel.line_count()
        for body, status, message in cases:
            with self.subTest(body=body):
                answer = post_json(panel, "/api/write", body)
                self.assertEqual((answer.status, answer.json()), (status, {"error": message}))
        # A form or another site's script cannot write.
        answer = request(panel, "POST", "/api/write", body='{"area":"LW","address":1,"values":[1]}',
                         headers={"Content-Type": "text/plain"})
        self.assertEqual(answer.status, 415)
        answer = post_json(panel, "/api/write", {"area": "LW", "address": 1, "values": [1]},
                           headers={"Origin": "http://example.com"})
        self.assertEqual(answer.status, 403)
        self.assertEqual(answer.json()["error"], "writes from the origin http://example.com are refused")
        answer = post_json(panel, "/api/write", b"x" * 5000)
        self.assertEqual(answer.status, 413)

        self.assertEqual(self.values(panel, "LW", 0, 3), [0, 0, 0])
        self.assertEqual(self.values(panel, "LW", 60000, 1), [0])
        self.assertEqual(self.values(panel, "LB", 0, 3), [0, 0, 0])
        self.assertNotRegex("\n".join(panel.output.splitlines()[lines:]), r"L[BW] \d+ = ")

    def test_a_write_from_the_page_is_kept_in_the_state_file(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        state = os.path.join(folder.name, "panel.state")
        panel = web_panel(self, "--state", state, writes=True)
        self.assertEqual(post_json(panel, "/api/write",
                                   {"area": "LW", "address": 3, "values": [999]}).status, 200)
        self.assertEqual(panel.stop(), 0)
        again = web_panel(self, "--state", state)
        self.assertEqual(self.values(again, "LW", 3, 1), [999])


class CommandLine(unittest.TestCase):
    """--http and --http-writes at start."""

    def test_an_address_open_to_other_machines_is_warned_about(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--http", "0.0.0.0:0")
        panel.wait_for(webpage.WEB_LINE)
        deadline = time.monotonic() + 5  # standard error is read by its own thread
        while "warning" not in panel.errors and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn("warning: the web page on http://0.0.0.0:", panel.errors)
        self.assertIn("is open to other machines: whoever reaches it sees LB and LW", panel.errors)

    def test_writes_are_refused_on_an_address_open_to_other_machines(self):
        tunnel = ("Serve it on 127.0.0.1 and reach it from another machine through an SSH "
                  "tunnel: ssh -L {0}:127.0.0.1:{0} HOST")
        for address, port in (("0.0.0.0:8080", 8080), ("[::]:0", 8080), ("192.0.2.1:9000", 9000)):
            with self.subTest(address=address):
                panel = Panel(self, "--listen", "127.0.0.1:0", "--http", address, "--http-writes",
                              wait_ready=False)
                self.assertEqual(panel.finished(), 2)
                self.assertIn("--http-writes needs a loopback --http address, not "
                              + address.rpartition(":")[0].strip("[]"), panel.errors)
                self.assertIn(tunnel.format(port), panel.errors)
                self.assertNotIn("listening on", panel.output)
        for address in ("127.0.0.1:0", "localhost:0", "[::1]:0", "127.1.2.3:0"):
            with self.subTest(address=address):
                panel = Panel(self, "--listen", "127.0.0.1:0", "--http", address, "--http-writes",
                              wait_ready=False)
                panel.wait_for("writes from the page on")
                self.assertEqual(panel.stop(), 0)

    def test_loopback_gives_no_warning_and_a_port_alone_means_loopback(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        panel = Panel(self, "--listen", "127.0.0.1:0", "--http", str(port))
        panel.wait_for(escaped(f"web page on http://127.0.0.1:{port}/, writes from the page off"))
        self.assertEqual(panel.stop(), 0)
        self.assertNotIn("warning", panel.errors)

    def test_bad_arguments_and_a_port_in_use(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            cases = [(["--http-writes"], 2, "--http-writes needs --http"),
                     (["--http", "127.0.0.1:x"], 2, "--http 127.0.0.1:x: expected [ADDRESS:]PORT"),
                     (["--http", "panel.example:80"], 1, "cannot serve the web page on panel.example:"
                      " expected an IP address"),
                     (["--http", f"127.0.0.1:{port}"], 1,
                      f"cannot serve the web page on 127.0.0.1:{port}")]
            for args, status, message in cases:
                with self.subTest(args=args):
                    panel = Panel(self, "--listen", "127.0.0.1:0", *args, wait_ready=False)
                    self.assertEqual(panel.finished(), status)
                    self.assertIn(message, panel.errors)


if __name__ == "__main__":
    harness.main()
