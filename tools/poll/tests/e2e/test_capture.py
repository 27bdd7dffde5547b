"""Captures for Wireshark, read by Debian's tshark with our Lua dissector:
the captures that modbus-ascii-poll and modbus-ascii-panel write with
--capture while the one polls the other (every function code, request and
reply, and an exception), and a capture of damaged frames written here, by a
pcapng writer of the test's own.

Command line: --poll PATH --panel PATH --dissector PATH [--tshark PATH] and
unittest's own arguments.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "host", "tests", "e2e"))

import harness  # noqa: E402  (the host program's test harness)
from harness import Panel  # noqa: E402

CONFIG = argparse.Namespace(poll=None, dissector=None, tshark="/usr/bin/tshark")

# What tshark prints of each packet, in this order.
FIELDS = ["mbascii.direction", "mbascii.station", "mbascii.function", "mbascii.address",
          "mbascii.quantity", "mbascii.byte_count", "mbascii.value", "mbascii.bit",
          "mbascii.exception", "mbascii.link", "frame.packet_flags_direction",
          "_ws.expert.message", "_ws.col.Info"]
# The decoded fields a case states; any it does not state must be absent.
DECODED = ["direction", "station", "function", "address", "quantity", "byte_count", "value",
           "bit", "exception"]
REQUEST, REPLY = "0", "1"
INBOUND, OUTBOUND = "0x00000001", "0x00000002"


def tshark(capture, display_filter=None):
    """The packets of capture as dicts of FIELDS (short names, repeated
    values joined by "|")."""
    command = [CONFIG.tshark, "-n", "-X", f"lua_script:{CONFIG.dissector}", "-r", capture,
               "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=|"]
    if display_filter:
        command += ["-Y", display_filter]
    for field in FIELDS:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, timeout=60,
                          env=dict(os.environ, HOME=tempfile.gettempdir()))
    errors = done.stderr.decode()
    if done.returncode != 0 or "Lua" in errors:
        raise AssertionError(f"{' '.join(command)}: status {done.returncode}\n{errors}")
    packets = []
    for line in done.stdout.decode().splitlines():
        values = line.split("\t")
        packet = {name.split(".", 1)[1]: value for name, value in zip(FIELDS, values)}
        if "Lua Error" in packet["col.Info"]:
            raise AssertionError(f"the dissector failed: {packet['col.Info']}")
        packets.append(packet)
    return packets


def poll(*args):
    command = [CONFIG.poll] + [str(a) for a in args]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class CaptureCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="capture-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def assertDecoded(self, expected, packet, what):
        got = {key: packet[key] for key in DECODED}
        want = {key: str(expected.get(key, "")) for key in DECODED}
        self.assertEqual(want, got, f"{what}: {packet['col.Info']}")


# The poll tool's exchanges, in order (the writes come before the reads of
# what they wrote): its arguments before the target, the request's fields,
# the reply's fields. Station 1 throughout.
EXCHANGES = [
    ("write single register", ["-r", 11, "--fc", 6], [1234],
     dict(function=6, address=10, value=1234), dict(function=6, address=10, value=1234)),
    ("write multiple registers", ["-r", 11, "--fc", 16], [7, 8, 9],
     dict(function=16, address=10, quantity=3, byte_count=6, value="7|8|9"),
     dict(function=16, address=10, quantity=3)),
    ("write single coil", ["-t", 0, "-r", 8, "--fc", 5], [1],
     dict(function=5, address=7, value=0xFF00), dict(function=5, address=7, value=0xFF00)),
    ("write multiple coils", ["-t", 0, "-r", 3, "--fc", 15], [1, 0, 1],
     dict(function=15, address=2, quantity=3, byte_count=1, bit="1|0|1"),
     dict(function=15, address=2, quantity=3)),
    # Coils 2 to 6: 1 0 1 0 0; the zeros that pad the byte are no coils
    # of the request's.
    ("read coils", ["-t", 0, "-r", 3, "-c", 5, "-1"], [],
     dict(function=1, address=2, quantity=5), dict(function=1, byte_count=1, bit="1|0|1|0|0")),
    # The panel serves discrete inputs from the same LB: coil 7 is on.
    ("read discrete inputs", ["-t", 1, "-r", 1, "-c", 8, "-1"], [],
     dict(function=2, address=0, quantity=8), dict(function=2, byte_count=1, bit="0|0|1|0|1|0|0|1")),
    ("read holding registers", ["-r", 11, "-c", 3, "-1"], [],
     dict(function=3, address=10, quantity=3), dict(function=3, byte_count=6, value="7|8|9")),
    ("read input registers", ["-t", 3, "-r", 11, "-c", 2, "-1"], [],
     dict(function=4, address=10, quantity=2), dict(function=4, byte_count=4, value="7|8")),
    ("an exception", ["-r", 60000, "-c", 3, "-1"], [],
     dict(function=3, address=59999, quantity=3), dict(function=3, exception=2)),
]


class ProgramsCapture(CaptureCase):
    """The poll tool against the host program, each writing a capture."""

    def test_every_function_is_decoded_from_both_programs_captures(self):
        host_capture = os.path.join(self.folder, "host.pcapng")
        panel = Panel(self, "--listen", "127.0.0.1:0", "--capture", host_capture)
        target = f"127.0.0.1:{panel.port}"
        poll_packets = []
        for number, (name, options, values, _, _) in enumerate(EXCHANGES):
            capture = os.path.join(self.folder, f"poll-{number}.pcapng")
            status, out, err = poll("-a", 1, *options, "--capture", capture, target, *values)
            self.assertEqual(11 if name == "an exception" else 0, status, f"{name}\n{out}\n{err}")
            packets = tshark(capture)
            self.assertEqual(2, len(packets), f"{name}: {packets}")
            poll_packets += packets
        # The host program's capture is read while it runs: every frame is
        # in the file as soon as it is served.
        host_packets = tshark(host_capture)
        self.assertEqual(0, panel.stop())

        for who, packets, link, inbound in (
                ("host", host_packets, r"tcp 127\.0\.0\.1:\d+", REQUEST),
                ("poll", poll_packets, re.escape(target), REPLY)):
            self.assertEqual(2 * len(EXCHANGES), len(packets), who)
            for (name, _, _, request, reply), got_request, got_reply in zip(
                    EXCHANGES, packets[0::2], packets[1::2]):
                for direction, want, got in ((REQUEST, request, got_request),
                                             (REPLY, reply, got_reply)):
                    with self.subTest(capture=who, exchange=name, direction=direction):
                        self.assertDecoded(dict(want, direction=direction, station=1), got,
                                           f"{who} {name}")
                        self.assertRegex(got["link"], f"^{link}$")
                        self.assertEqual(INBOUND if direction == inbound else OUTBOUND,
                                         got["packet_flags_direction"])
        # A read's values from the address its request asked for.
        self.assertEqual("Reply: station 1, read holding registers, byte count 6, values from 10: "
                         "7, 8, 9", host_packets[13]["col.Info"])
        # The exception, named.
        self.assertIn("Reply: station 1, read holding registers, exception 2 (illegal data "
                      "address)", host_packets[-1]["col.Info"])
        self.assertEqual("exception 2 (illegal data address) to read holding registers",
                         host_packets[-1]["expert.message"])

    def test_a_conformance_run_reads_the_same_from_both_ends(self):
        # Its checks send damaged frames on purpose: each end captures them
        # alike, and the dissector reads every one without failing.
        host_capture = os.path.join(self.folder, "host.pcapng")
        poll_capture = os.path.join(self.folder, "poll.pcapng")
        panel = Panel(self, "--listen", "127.0.0.1:0", "--capture", host_capture)
        status, out, err = poll("--conformance", "-o", "0.5", "--scratch-words", "101:130",
                                "--scratch-words", "60000:3", "--scratch-bits", "101:1970",
                                "--scratch-bits", "60000:3", "--capture", poll_capture,
                                f"127.0.0.1:{panel.port}")
        self.assertEqual(0, status, f"{out}\n{err}")
        self.assertEqual(0, panel.stop())

        def read(capture):
            return [(p["direction"], p["col.Info"], p["expert.message"]) for p in tshark(capture)]

        host, master = read(host_capture), read(poll_capture)
        self.assertGreater(len(host), 200)
        self.assertEqual(host, master)
        infos = [info for _, info, _ in host]
        self.assertTrue(all(i.startswith(("Request: ", "Reply: ")) for i in infos), infos)
        bad_lrc = [i for i in infos if "[bad LRC" in i]
        self.assertGreaterEqual(len(bad_lrc), 2, bad_lrc)
        self.assertTrue(all(i.startswith("Request: ") for i in bad_lrc), bad_lrc)
        self.assertTrue(any("exception 8 (memory parity error" in i for i in infos))

    def test_over_a_serial_line_both_captures_name_the_device(self):
        from test_serial import SerialLine
        line = SerialLine(self)
        host_capture = os.path.join(self.folder, "host.pcapng")
        poll_capture = os.path.join(self.folder, "poll.pcapng")
        panel = Panel(self, "--serial", line.panel, "--capture", host_capture)
        status, out, err = poll("-a", 1, "-r", 5, "--capture", poll_capture, line.master, 77)
        self.assertEqual(0, status, f"{out}\n{err}")
        self.assertEqual(0, panel.stop())
        for who, capture, link in (("host", host_capture, f"serial {line.panel}"),
                                   ("poll", poll_capture, line.master)):
            with self.subTest(capture=who):
                packets = tshark(capture)
                self.assertEqual([link, link], [p["link"] for p in packets])
                for direction, packet in zip((REQUEST, REPLY), packets):
                    self.assertDecoded(dict(direction=direction, station=1, function=6,
                                            address=4, value=77), packet, who)

    def test_a_partial_frame_the_host_program_drops_is_captured(self):
        capture = os.path.join(self.folder, "host.pcapng")
        panel = Panel(self, "--listen", "127.0.0.1:0", "--capture", capture)
        client = harness.RawClient(self, panel.port)
        client.send(b":01030000")
        client.sock.close()
        self.assertEqual(0, panel.stop())
        packets = tshark(capture)
        self.assertEqual(1, len(packets), packets)
        self.assertDecoded(dict(direction=REQUEST, station=1, function=3), packets[0], "partial")
        # Its last pair read as the LRC, as a reader of the line must.
        self.assertEqual("Request: station 1, read holding registers, malformed: 3 message "
                         "bytes for read holding registers, expected 6 [bad LRC 0x00, expected "
                         "0xFC]", packets[0]["col.Info"])
        self.assertIn("not ended by CR LF", packets[0]["expert.message"])

    def test_an_unwritable_capture_is_refused_before_anything_is_served(self):
        missing = os.path.join(self.folder, "no-such-folder", "frames.pcapng")
        status, _, err = poll("-a", 1, "-1", "--capture", missing, "127.0.0.1:1")
        self.assertEqual(3, status, err)
        self.assertIn(f"cannot write the capture {missing}", err)
        panel = Panel(self, "--listen", "127.0.0.1:0", "--capture", missing, wait_ready=False)
        self.assertEqual(1, panel.finished())
        self.assertIn(f"cannot write the capture {missing}", panel.errors)


def lrc(message):
    return f"{(-sum(bytes.fromhex(message))) & 0xFF:02X}"


class TestWriter:
    """A pcapng file as the programs' captures are laid out, written from
    the file format's description (not with the programs' writer)."""

    def __init__(self, path):
        self.file = open(path, "wb")
        self.block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
        self.block(1, struct.pack("<HHI", 147, 0, 0))

    def block(self, kind, body):
        body += b"\0" * (-len(body) % 4)
        length = 12 + len(body)
        self.file.write(struct.pack("<II", kind, length) + body + struct.pack("<I", length))

    def packet(self, direction, frame, link, side=1):
        name = link.encode()
        data = b"MA" + bytes([1, side, direction, len(name)]) + name + frame
        self.block(6, struct.pack("<IIIII", 0, 0, 1000 * len(frame), len(data), len(data)) + data)

    def close(self):
        self.file.close()


# Frames as a master or a slave may damage them: the direction, the frame,
# the Info column's text after "Request: " or "Reply: ", and the expert
# message ("" for none). Station 1.
HAND_MADE = [
    ("a good request", 0, b":010300000001FB\r\n",
     "station 1, read holding registers, address 0, quantity 1", ""),
    ("a bad LRC", 0, b":010300000001FA\r\n",
     "station 1, read holding registers, address 0, quantity 1 [bad LRC 0xFA, expected 0xFB]",
     "Bad LRC: 0xFA in the frame, 0xFB computed"),
    ("a bad LRC in a reply", 1, b":01030200FF00\r\n",
     "station 1, read holding registers, byte count 2, values: 255 [bad LRC 0x00, expected 0xFB]",
     "Bad LRC: 0x00 in the frame, 0xFB computed"),
    ("a lowercase LRC", 0, b":01030000000Af2\r\n",
     "station 1, read holding registers, address 0, quantity 10 [LRC in lowercase]",
     "LRC in lowercase hexadecimal: the driver refuses the frame"),
    ("exception 8", 1, b":01830874\r\n",
     "station 1, read holding registers, exception 8 (memory parity error (a Modbus ASCII "
     "panel: the request's LRC was wrong))",
     "exception 8 (memory parity error (a Modbus ASCII panel: the request's LRC was wrong)) "
     "to read holding registers"),
    ("exception 1", 1, b":0190016E\r\n",
     "station 1, write multiple registers, exception 1 (illegal function)",
     "exception 1 (illegal function) to write multiple registers"),
    ("not hexadecimal", 0, b":01G300000001FB\r\n", "malformed: not hexadecimal at character 3",
     "not hexadecimal at character 3"),
    ("an odd length", 0, b":0103000000001FB\r\n",
     'malformed: an odd number (15) of characters after ":"',
     'an odd number (15) of characters after ":"'),
    ("no CR LF", 0, b":010300000001FB",
     "station 1, read holding registers, address 0, quantity 1", "not ended by CR LF"),
    ("no colon", 0, b"010300000001FB\r\n", 'malformed: does not start with ":"',
     'does not start with ":"'),
    ("too short", 0, b":01\r\n",
     "malformed: too short: station, function and LRC need 3 bytes, the frame has 1",
     "too short: station, function and LRC need 3 bytes, the frame has 1"),
    ("a byte count that does not match", 1, b":010304000A" + lrc("010304000A").encode() + b"\r\n",
     "station 1, read holding registers, malformed: 5 message bytes: not a read holding "
     "registers reply",
     "5 message bytes: not a read holding registers reply"),
    ("a coil value neither on nor off", 0, b":010500071234" + lrc("010500071234").encode()
     + b"\r\n", "station 1, write single coil, address 7, value 0x1234 (neither on nor off)", ""),
]


class HandMadeCapture(CaptureCase):
    """Damaged frames, each flagged as it is damaged."""

    def setUp(self):
        super().setUp()
        self.capture = os.path.join(self.folder, "hand-made.pcapng")
        writer = TestWriter(self.capture)
        for number, (_, direction, frame, _, _) in enumerate(HAND_MADE):
            writer.packet(direction, frame, link=f"tcp 192.0.2.7:{50000 + number}")
        writer.close()

    def test_each_frame_reads_as_it_is_damaged(self):
        packets = tshark(self.capture)
        self.assertEqual(len(HAND_MADE), len(packets))
        for (name, direction, _, info, expert), packet in zip(HAND_MADE, packets):
            with self.subTest(frame=name):
                kind = "Request" if direction == 0 else "Reply"
                self.assertEqual(f"{kind}: {info}", packet["col.Info"])
                self.assertEqual(expert, packet["expert.message"])

    def test_the_expert_infos_select_the_damaged_frames(self):
        def selected(display_filter):
            # Each case's link names it: its port is 50000 and its number.
            return [HAND_MADE[int(p["link"].rsplit(":", 1)[1]) - 50000][0]
                    for p in tshark(self.capture, display_filter)]

        cases = [
            ("mbascii.lrc.bad", ["a bad LRC", "a bad LRC in a reply"]),
            ("mbascii.lrc.lowercase", ["a lowercase LRC"]),
            ("mbascii.exception.reply", ["exception 8", "exception 1"]),
            ("mbascii.malformed", ["not hexadecimal", "an odd length", "no CR LF", "no colon",
                                   "too short", "a byte count that does not match"]),
            ("_ws.expert.severity == error",
             ["a bad LRC", "a bad LRC in a reply", "not hexadecimal", "an odd length", "no CR LF",
              "no colon", "too short", "a byte count that does not match"]),
        ]
        for display_filter, expected in cases:
            with self.subTest(filter=display_filter):
                self.assertEqual(expected, selected(display_filter))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--tshark", default=CONFIG.tshark)
    known, rest = parser.parse_known_args()
    CONFIG.poll = known.poll
    CONFIG.dissector = known.dissector
    CONFIG.tshark = known.tshark
    harness.CONFIG.program = known.panel
    if not os.path.exists(CONFIG.tshark):
        sys.exit(f"{CONFIG.tshark} is missing: install Debian's tshark")
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
