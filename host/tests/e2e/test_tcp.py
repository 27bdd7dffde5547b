"""modbus-ascii-panel over TCP, against Debian's pymodbus as the master (its
ASCII framer) and against raw frames where a test needs control over the
bytes on the wire."""

import os
import socket
import time
import unittest

import harness
from harness import Panel, RawClient, frame

from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusAsciiFramer

STATION = 1


def master(test, panel, **kwargs):
    client = ModbusTcpClient("127.0.0.1", port=panel.port, framer=ModbusAsciiFramer,
                             timeout=3, **kwargs)
    test.assertTrue(client.connect(), "pymodbus could not connect")
    test.addCleanup(client.close)
    return client


def write_registers_frame(start, values, station=STATION):
    message = f"{station:02X}10{start:04X}{len(values):04X}{(2 * len(values)) & 0xFF:02X}"
    return frame(message + "".join(f"{v:04X}" for v in values))


class ReadsAndWrites(unittest.TestCase):
    """Both areas written and read back through pymodbus."""

    def setUp(self):
        self.panel = Panel(self, "--listen", "127.0.0.1:0", "--station", STATION)
        self.master = master(self, self.panel)

    def ok(self, response):
        self.assertFalse(response.isError(), str(response))
        return response

    def test_registers_written_one_and_many_read_back_by_both_read_codes(self):
        self.ok(self.master.write_registers(100, [1, 0x1234, 0xBEEF, 0], slave=STATION))
        self.ok(self.master.write_register(103, 0xFFFF, slave=STATION))
        expected = [1, 0x1234, 0xBEEF, 0xFFFF]
        self.assertEqual(
            self.ok(self.master.read_holding_registers(100, 4, slave=STATION)).registers, expected)
        self.assertEqual(
            self.ok(self.master.read_input_registers(100, 4, slave=STATION)).registers, expected)
        # Neighbours stay untouched.
        self.assertEqual(
            self.ok(self.master.read_holding_registers(99, 1, slave=STATION)).registers, [0])
        self.assertEqual(
            self.ok(self.master.read_holding_registers(104, 1, slave=STATION)).registers, [0])
        # Every changed word is shown with its new value; the word written
        # with 0 over 0 did not change.
        for line in ("LW 100 = 1 (0x0001)", "LW 101 = 4660 (0x1234)",
                     "LW 102 = 48879 (0xBEEF)", "LW 103 = 65535 (0xFFFF)"):
            self.panel.wait_for(line.replace("(", r"\(").replace(")", r"\)"))
        self.assertNotIn("LW 104 ", self.panel.output)

    def test_coils_written_one_and_many_read_back_by_both_read_codes(self):
        pattern = [True, False, True, True, False, False, False, True, True, True]
        self.ok(self.master.write_coils(200, pattern, slave=STATION))
        self.ok(self.master.write_coil(210, True, slave=STATION))
        self.ok(self.master.write_coil(202, False, slave=STATION))
        expected = pattern + [True]
        expected[2] = False
        self.assertEqual(
            self.ok(self.master.read_coils(200, 11, slave=STATION)).bits[:11], expected)
        self.assertEqual(
            self.ok(self.master.read_discrete_inputs(200, 11, slave=STATION)).bits[:11], expected)
        self.assertEqual(
            self.ok(self.master.read_coils(199, 1, slave=STATION)).bits[0], False)
        self.panel.wait_for(r"LB 210 = 1$")
        self.panel.wait_for(r"LB 202 = 0$")

    def test_highest_addresses(self):
        # Single writes reach address 60,000; runs end at 59,999.
        self.ok(self.master.write_register(60000, 0x0102, slave=STATION))
        self.ok(self.master.write_coil(60000, True, slave=STATION))
        self.ok(self.master.write_registers(59998, [7, 8], slave=STATION))
        self.assertEqual(
            self.ok(self.master.read_holding_registers(59998, 2, slave=STATION)).registers, [7, 8])
        self.ok(self.master.write_coils(59999, [True], slave=STATION))
        self.assertEqual(self.ok(self.master.read_coils(59999, 1, slave=STATION)).bits[0], True)
        self.panel.wait_for(r"LW 60000 = 258 \(0x0102\)")
        self.panel.wait_for(r"LB 60000 = 1$")

    def test_largest_reads_served(self):
        values = list(range(1000, 1127))
        self.ok(self.master.write_registers(0, values[:100], slave=STATION))
        self.ok(self.master.write_registers(100, values[100:], slave=STATION))
        self.assertEqual(
            self.ok(self.master.read_holding_registers(0, 127, slave=STATION)).registers, values)
        bits = [(i * 5) % 3 == 0 for i in range(2040)]
        for start in range(0, 2040, 1000):
            self.ok(self.master.write_coils(start, bits[start:start + 1000], slave=STATION))
        self.assertEqual(self.ok(self.master.read_coils(0, 2040, slave=STATION)).bits, bits)


class ExceptionReplies(unittest.TestCase):
    """Requests the driver refuses, and the exception reply that comes back."""

    def setUp(self):
        self.panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")
        self.master = master(self, self.panel)

    def assertException(self, response, code):
        self.assertTrue(response.isError(), str(response))
        self.assertEqual(response.exception_code, code, str(response))

    def test_refusals_through_pymodbus(self):
        cases = [
            ("read words past the area", lambda: self.master.read_holding_registers(
                59999, 2, slave=STATION), 2),
            ("read words from 60,000", lambda: self.master.read_input_registers(
                60000, 1, slave=STATION), 2),
            ("read coils past the area", lambda: self.master.read_coils(
                59999, 2, slave=STATION), 2),
            ("write a word past 60,000", lambda: self.master.write_register(
                60001, 1, slave=STATION), 2),
            ("write words past the area", lambda: self.master.write_registers(
                59999, [1, 2], slave=STATION), 2),
            ("write coils past the area", lambda: self.master.write_coils(
                59999, [True, True], slave=STATION), 2),
            ("read 128 words", lambda: self.master.read_holding_registers(
                0, 128, slave=STATION), 3),
            ("read 2,041 coils", lambda: self.master.read_coils(0, 2041, slave=STATION), 3),
            # pymodbus 3.0.0 takes this request's station as unit=, not slave=.
            ("function code 22 is not served", lambda: self.master.mask_write_register(
                1, 0xFF00, 0x0011, unit=STATION), 1),
        ]
        for name, request, code in cases:
            with self.subTest(name):
                self.assertException(request(), code)
        # Nothing of it was written.
        self.assertEqual(self.master.read_holding_registers(59999, 1, slave=STATION).registers,
                         [0])
        self.assertNotRegex(self.panel.output, r"(?m) L[BW] \d+ = ")

    def test_refusals_as_raw_frames(self):
        client = RawClient(self, self.panel.port)
        cases = [
            ("single coil value neither FF00 nor 0000",
             b":010500051234AF\r\n", b":01850377\r\n"),
            ("wrong LRC on a frame for this station: exception code 8",
             b":010300000002FB\r\n", b":01830874\r\n"),
            ("the LRC is due in capitals", b":010300000002fa\r\n", b":01830874\r\n"),
            ("write of two words that carries one word's data",
             frame("01100000000204" + "0001"), b":0190036C\r\n"),
            ("write of 10 coils that carries one byte of 16",
             frame("010F0000000A02" + "FF"), b":018F036D\r\n"),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                client.send(request)
                self.assertEqual(client.reply(), expected)
        self.panel.wait_for(r"result 6 \(bad LRC, exception 8\)")
        self.assertNotRegex(self.panel.output, r"(?m) L[BW] \d+ = ")


class Broadcasts(unittest.TestCase):
    def setUp(self):
        self.panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")

    def test_broadcast_writes_are_carried_out_without_a_reply(self):
        client = master(self, self.panel, broadcast_enable=True)
        client.write_register(30, 0x00AB, slave=0)
        client.write_registers(31, [5, 6], slave=0)
        client.write_coil(40, True, slave=0)
        client.write_coils(41, [True, False, True], slave=0)
        self.assertEqual(client.read_holding_registers(30, 3, slave=STATION).registers,
                         [0xAB, 5, 6])
        self.assertEqual(client.read_coils(40, 4, slave=STATION).bits[:4],
                         [True, True, False, True])
        self.panel.wait_for(r"LW 30 = 171 \(0x00AB\)")

    def test_no_reply_goes_out_for_a_broadcast(self):
        client = RawClient(self, self.panel.port)
        client.send(frame("0006000A0063"))
        client.send(frame("0103000A0001"))
        # The first bytes back are the read's reply: the broadcast got none.
        self.assertEqual(client.reply(), frame("0103020063"))
        self.panel.wait_for(r'rx ":0006000A0063.*" result 7 \(broadcast\)')


class SplitFrames(unittest.TestCase):
    """Frames that arrive in several TCP segments, and several clients whose
    frames interleave."""

    def setUp(self):
        self.panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")

    def test_frame_sent_a_few_characters_at_a_time(self):
        client = RawClient(self, self.panel.port)
        request = frame("01060007BEEF")
        for size in (1, 2, 3, 5):
            with self.subTest(piece_size=size):
                start = self.panel.line_count()
                for at in range(0, len(request), size):
                    client.send(request[at:at + size])
                    time.sleep(0.02)
                self.assertEqual(client.reply(), request)
                self.panel.wait_for(r"tx \":01060007BEEF", start=start)
        self.assertNotIn("dropped", self.panel.output)
        self.assertEqual(self.panel.output.count('rx ":01060007BEEF'), 4)

    def test_master_that_closes_its_side_right_after_the_request_gets_the_reply(self):
        # As `printf ... | socat - TCP:...` and `nc -N` do.
        client = RawClient(self, self.panel.port)
        client.send(frame("010300000002"))
        client.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(client.reply(), frame("01030400000000"))

    def test_cr_and_lf_in_separate_segments(self):
        client = RawClient(self, self.panel.port)
        request = frame("010300070001")
        client.send(request[:-1])
        time.sleep(0.1)
        self.assertIsNone(client.reply(timeout=0.3))
        client.send(request[-1:])
        self.assertEqual(client.reply(), frame("0103020000"))

    def test_each_client_is_answered_on_its_own_connection(self):
        a = RawClient(self, self.panel.port)
        b = RawClient(self, self.panel.port)
        c = RawClient(self, self.panel.port)
        write_a = frame("0106000A1111")
        write_b = frame("0106000B2222")
        read_c = frame("0103000A0002")
        a.send(write_a[:8])
        b.send(write_b[:5])
        c.send(read_c[:3])
        time.sleep(0.05)
        a.send(write_a[8:])
        self.assertEqual(a.reply(), write_a)
        b.send(write_b[5:])
        self.assertEqual(b.reply(), write_b)
        c.send(read_c[3:])
        self.assertEqual(c.reply(), frame("01030411112222"))
        # Nobody got anybody else's reply.
        for client in (a, b, c):
            self.assertIsNone(client.reply(timeout=0.2))

    def test_pymodbus_masters_side_by_side(self):
        first = master(self, self.panel)
        second = master(self, self.panel)
        for i in range(20):
            first.write_register(500, i, slave=STATION)
            self.assertEqual(second.read_holding_registers(500, 1, slave=STATION).registers, [i])


class FrameAssemblyLimits(unittest.TestCase):
    def test_gap_longer_than_the_setting_drops_the_partial_frame(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--trace", "--frame-gap", "500")
        client = RawClient(self, panel.port)
        request = frame("010300000001")
        # Pauses shorter than the gap keep the frame.
        for piece in (request[:6], request[6:12], request[12:]):
            client.send(piece)
            time.sleep(0.1)
        self.assertEqual(client.reply(), frame("0103020000"))
        # A pause longer than the gap: the frame is given up, even with no
        # further character to notice it by.
        client.send(request[:9])
        panel.wait_for(r"dropped partial frame \(gap between characters\) \":01030000\"",
                       timeout=3)
        client.send(request[9:])
        self.assertIsNone(client.reply(timeout=0.5))
        panel.wait_for(rf"ignored {len(request) - 9} bytes \(no ':' before them\)")
        client.send(request)
        self.assertEqual(client.reply(), frame("0103020000"))
        self.assertEqual(panel.counters()["partial frames dropped"], 1)

    def test_partial_frame_past_the_bound_is_dropped(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--trace", "--max-frame", "40")
        client = RawClient(self, panel.port)
        five = write_registers_frame(0, [1, 2, 3, 4, 5])      # 39 characters
        six = write_registers_frame(0, [9, 9, 9, 9, 9, 9])   # 43 characters
        self.assertEqual((len(five), len(six)), (39, 43))
        client.send(six)
        client.send(five)
        self.assertEqual(client.reply(), frame("011000000005"))
        self.assertIsNone(client.reply(timeout=0.3))
        self.assertEqual(
            master(self, panel).read_holding_registers(0, 6, slave=STATION).registers,
            [1, 2, 3, 4, 5, 0])
        panel.wait_for(r"dropped partial frame \(too long\)")
        panel.wait_for(r"ignored 3 bytes \(the rest of a frame longer than --max-frame\) "
                       r'"[0-9A-F]\\r\\n"$')

    def test_default_bound_lets_through_a_write_of_270_words(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        client = RawClient(self, panel.port)
        words = [(7 * i) & 0xFFFF for i in range(271)]
        longest = write_registers_frame(0, words[:270])
        too_long = write_registers_frame(0, [1] * 271)
        self.assertEqual((len(longest), len(too_long)), (1099, 1103))
        client.send(longest)
        self.assertEqual(client.reply(), frame("01100000010E"))
        client.send(too_long)
        self.assertIsNone(client.reply(timeout=0.5))
        read = master(self, panel)
        back = []
        for start in range(0, 271, 127):
            back += read.read_holding_registers(start, min(127, 271 - start),
                                                slave=STATION).registers
        self.assertEqual(back, words[:270] + [0])

    def test_default_bound_lets_through_a_write_of_4320_coils(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        client = RawClient(self, panel.port)

        def write_coils_frame(quantity, data_byte):
            count = (quantity + 7) // 8
            return frame(f"010F0000{quantity:04X}{count & 0xFF:02X}" + f"{data_byte:02X}" * count)

        longest = write_coils_frame(4320, 0x55)
        too_long = write_coils_frame(4321, 0xFF)
        self.assertEqual((len(longest), len(too_long)), (1099, 1101))
        client.send(longest)
        self.assertEqual(client.reply(), frame("010F000010E0"))
        client.send(too_long)
        self.assertIsNone(client.reply(timeout=0.5))
        read = master(self, panel)
        bits = []
        for start in range(0, 4322, 2000):
            bits += read.read_coils(start, min(2000, 4322 - start), slave=STATION).bits
        self.assertEqual(bits[:4322], [i % 2 == 0 for i in range(4320)] + [False, False])


class CountersAndTrace(unittest.TestCase):
    def test_counters_count_every_kind_of_frame(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")
        client = RawClient(self, panel.port)
        client.send(frame("010300000001"))                 # served
        self.assertIsNotNone(client.reply())
        client.send(b":010300\r\n")                        # malformed
        client.send(frame("020300000001"))                 # another station
        client.send(frame("00060005000A"))                 # broadcast
        client.send(b":020300000002FB\r\n")                # another station, bad LRC
        client.send(b":010300000002FB\r\n")                # bad LRC: exception 8
        self.assertEqual(client.reply(), b":01830874\r\n")
        client.send(frame("0103EA600001"))                 # exception 2
        self.assertEqual(client.reply(), b":0183027A\r\n")
        client.send(b":0103" + frame("010300000001"))      # partial frame dropped
        self.assertIsNotNone(client.reply())
        counters = panel.counters()
        self.assertEqual(counters, {
            "frames received": 8,
            "malformed": 1,
            "for another station": 2,
            "broadcasts": 1,
            "replies sent": 4,
            "exception replies": 2,
            "exception code 2": 1,
            "exception code 8": 1,
            "bad LRC": 2,
            "partial frames dropped": 1,
        })
        # At shutdown the same counters are printed once more.
        start = panel.line_count()
        self.assertEqual(panel.stop(), 0)
        self.assertEqual(harness.parse_counters(panel.output.splitlines()[start:]), counters)

    def test_trace_shows_frames_results_info_and_replies_with_time_stamps(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")
        client = RawClient(self, panel.port)
        client.send(b":010600010003F5\r\n")
        self.assertEqual(client.reply(), b":010600010003F5\r\n")
        client.send(b":010300000002FA\r\n")
        self.assertEqual(client.reply(), b":01030400000003F5\r\n")
        stamp = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "
        peer = r"tcp 127\.0\.0\.1:\d+ "
        panel.wait_for(stamp + r"LW 1 = 3 \(0x0003\)$")
        panel.wait_for(stamp + peer + r'rx ":010600010003F5\\r\\n" result 6 \(reply\) info ""'
                       r' -- station 1: write register 1: 3$')
        panel.wait_for(stamp + peer
                       + r'tx ":010600010003F5\\r\\n" -- station 1: wrote register 1: 3$')
        # The info text reports on the reply the earlier frame left queued.
        panel.wait_for(stamp + peer
                       + r'rx ":010300000002FA\\r\\n" result 6 \(reply\) info "17,0,0,"'
                       r' -- station 1: read 2 holding registers from 0$')
        panel.wait_for(stamp + peer
                       + r'tx ":01030400000003F5\\r\\n" -- station 1: 2 holding registers: 0, 3$')

    def test_trace_of_every_kind_of_frame_line_by_line(self):
        """The trace's lines for each outcome, character for character: frames
        sent one by one and several in one segment, whose replies may leave
        in one write."""
        panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")
        client = RawClient(self, panel.port)
        panel.wait_for(r"connected \(1 of at most")
        start = panel.line_count()
        exchanges = [
            # A change, shown; then the info text of the reply left queued.
            (b":010600010003F5\r\n", [b":010600010003F5\r\n"]),
            (b":010300000002FA\r\n", [b":01030400000003F5\r\n"]),
            # Three frames in one segment.
            (frame("010300010001") + frame("01060002ABCD") + frame("010300010002"),
             [frame("0103020003"), frame("01060002ABCD"), frame("0103040003ABCD")]),
            # Exceptions: bad LRC, LRC in lowercase, address, function code 7.
            (b":010300000002FB\r\n", [b":01830874\r\n"]),
            (b":010300000002fa\r\n", [b":01830874\r\n"]),
            (frame("0103EA600001"), [frame("018302")]),
            (frame("010700000000"), [frame("018701")]),
            # A character that is no hex digit: with a wrong LRC, then right.
            (b":01030000000GFF\r\n", [b":01830874\r\n"]),
            (b":01030000000GFC\r\n", [frame("010300")]),
            # Noise that needs quoting, a malformed frame.
            (b"noise\x01\x7f\"\\" + b":01\x02\r\n", []),
            # Another station, right and wrong LRC; broadcasts, likewise.
            (frame("020300000001") + b":020300000002FB\r\n", []),
            (frame("00060005000A") + b":00060005000BEB\r\n", []),
            # A partial frame dropped by the next one.
            (b":0103" + frame("010300010001"), [frame("0103020003")]),
        ]
        for request, replies in exchanges:
            client.send(request)
            for expected in replies:
                self.assertEqual(client.reply(), expected)
        # The last frame's lines are the last ones before the client leaves.
        panel.wait_for(r'tx ":0103020003F7\\r\\n" -- station 1: 1 holding register: 3$',
                       start=start + 20)
        port = client.sock.getsockname()[1]
        lines = [harness.without_timestamp(line).replace(f"127.0.0.1:{port}", "PEER")
                 for line in panel.output.splitlines()[start:]]
        self.assertEqual(lines, [
            'LW 1 = 3 (0x0003)',
            'tcp PEER rx ":010600010003F5\\r\\n" result 6 (reply) info "" -- station 1: write register 1: 3',
            'tcp PEER tx ":010600010003F5\\r\\n" -- station 1: wrote register 1: 3',
            'tcp PEER rx ":010300000002FA\\r\\n" result 6 (reply) info "17,0,0," -- station 1: read 2 holding registers from 0',
            'tcp PEER tx ":01030400000003F5\\r\\n" -- station 1: 2 holding registers: 0, 3',
            'tcp PEER rx ":010300010001FA\\r\\n" result 6 (reply) info "17,0,0," -- station 1: read 1 holding register from 1',
            'tcp PEER tx ":0103020003F7\\r\\n" -- station 1: 1 holding register: 3',
            'LW 2 = 43981 (0xABCD)',
            'tcp PEER rx ":01060002ABCD7F\\r\\n" result 6 (reply) info "17,0,0," -- station 1: write register 2: 43981',
            'tcp PEER tx ":01060002ABCD7F\\r\\n" -- station 1: wrote register 2: 43981',
            'tcp PEER rx ":010300010002F9\\r\\n" result 6 (reply) info "17,0,0," -- station 1: read 2 holding registers from 1',
            'tcp PEER tx ":0103040003ABCD7D\\r\\n" -- station 1: 2 holding registers: 3, 43981',
            'tcp PEER rx ":010300000002FB\\r\\n" result 6 (bad LRC, exception 8) info "17,0,0," -- station 1: read 2 holding registers from 0; bad LRC: FB where FA is due',
            'tcp PEER tx ":01830874\\r\\n" -- station 1: exception 8 (memory parity error (a Modbus ASCII panel: the request\'s LRC was wrong)) to read holding registers',
            'tcp PEER rx ":010300000002fa\\r\\n" result 6 (bad LRC, exception 8) info "17,0,0," -- station 1: read 2 holding registers from 0; lowercase LRC: fa where FA is due',
            'tcp PEER tx ":01830874\\r\\n" -- station 1: exception 8 (memory parity error (a Modbus ASCII panel: the request\'s LRC was wrong)) to read holding registers',
            'tcp PEER rx ":0103EA600001B1\\r\\n" result 6 (exception 2) info "17,0,0," -- station 1: read 1 holding register from 60000',
            'tcp PEER tx ":0183027A\\r\\n" -- station 1: exception 2 (illegal data address) to read holding registers',
            'tcp PEER rx ":010700000000F8\\r\\n" result 6 (exception 1) info "17,0,0," -- station 1: function 7 (unknown function): 00 00 00 00',
            'tcp PEER tx ":01870177\\r\\n" -- station 1: exception 1 (illegal function) to unknown function',
            'tcp PEER rx ":01030000000GFF\\r\\n" result 6 (exception 8) info "17,0,0," -- not hex: \"G\" at position 12',
            'tcp PEER tx ":01830874\\r\\n" -- station 1: exception 8 (memory parity error (a Modbus ASCII panel: the request\'s LRC was wrong)) to read holding registers',
            'tcp PEER rx ":01030000000GFC\\r\\n" result 6 (reply) info "17,0,0," -- not hex: \"G\" at position 12',
            'tcp PEER tx ":010300FC\\r\\n" -- station 1: 0 holding registers',
            'tcp PEER ignored 9 bytes (no \':\' before them) "noise\\x01\\x7f\\"\\\\"',
            'tcp PEER rx ":01\\x02\\r\\n" result 3 (malformed) info "6,0,0," -- too short: 6 characters where a request has at least 17',
            'tcp PEER rx ":020300000001FA\\r\\n" result 7 (for station 2) info "17,0,0," -- station 2: read 1 holding register from 0',
            'tcp PEER rx ":020300000002FB\\r\\n" result 7 (bad LRC, for station 2) info "" -- station 2: read 2 holding registers from 0; bad LRC: FB where F9 is due',
            'LW 5 = 10 (0x000A)',
            'tcp PEER rx ":00060005000AEB\\r\\n" result 7 (broadcast) info "" -- station 0: write register 5: 10',
            'tcp PEER rx ":00060005000BEB\\r\\n" result 7 (bad LRC, broadcast) info "" -- station 0: write register 5: 11; bad LRC: EB where EA is due',
            'tcp PEER dropped partial frame (a new frame started) ":0103"',
            'tcp PEER rx ":010300010001FA\\r\\n" result 6 (reply) info "" -- station 1: read 1 holding register from 1',
            'tcp PEER tx ":0103020003F7\\r\\n" -- station 1: 1 holding register: 3',
        ])

    def test_frames_sent_together_are_all_answered_in_order_without_trace(self):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        client = RawClient(self, panel.port)
        # Reads of LW 10 and 11 between writes of them.
        requests = [write_registers_frame(10, [i, i + 1]) if i % 2 else frame("0103000A0002")
                    for i in range(60)]
        client.send(b"".join(requests))
        values = [0, 0]
        for i in range(60):
            if i % 2:
                self.assertEqual(client.reply(), frame("0110000A0002"), f"reply {i}")
                values = [i, i + 1]
            else:
                self.assertEqual(client.reply(),
                                 frame("010304" + "".join(f"{v:04X}" for v in values)),
                                 f"reply {i}")
        self.assertEqual(panel.counters()["replies sent"], 60)

    def test_a_client_that_leaves_gets_one_line_and_the_counters_wait_for_a_signal(self):
        # A commissioning trace must hold polls, not a counters block per
        # poll of a master that connects for each one.
        panel = Panel(self, "--listen", "127.0.0.1:0", "--trace")
        for _ in range(3):
            client = RawClient(self, panel.port)
            for _ in range(2):
                client.send(frame("010300000001"))
                self.assertIsNotNone(client.reply())
            port = client.sock.getsockname()[1]
            client.sock.close()
            panel.wait_for(rf"^\S+ \S+ tcp 127\.0\.0\.1:{port} disconnected after 2 frames in "
                           r"\d+\.\d s$")
        self.assertEqual(panel.output.count(" disconnected"), 3)
        self.assertNotIn("frames received", panel.output)
        self.assertEqual(panel.counters()["frames received"], 6)
        self.assertEqual(panel.stop(), 0)
        self.assertEqual(panel.output.count("frames received"), 2)  # SIGUSR1 and the stop

    def test_without_trace_only_value_changes_are_shown_and_quiet_hides_them(self):
        panel = Panel(self, "--listen", "127.0.0.1:0")
        client = RawClient(self, panel.port)
        client.send(b":010600010003F5\r\n")
        self.assertIsNotNone(client.reply())
        panel.wait_for(r"LW 1 = 3 \(0x0003\)$")
        self.assertNotIn(" rx ", panel.output)
        self.assertNotIn(" tx ", panel.output)

        quiet = Panel(self, "--listen", "127.0.0.1:0", "--quiet")
        client = RawClient(self, quiet.port)
        client.send(b":010600010003F5\r\n")
        self.assertIsNotNone(client.reply())
        self.assertEqual(quiet.stop(), 0)
        self.assertNotIn("LW 1", quiet.output)


class EventLoops(unittest.TestCase):
    """The program serves alike on its own event dispatcher (epoll) and on
    Qt's, which MAS_QT_DISPATCHER asks for: requests, a frame split over two
    sends, the idle timer, a signal and the stop."""

    def descriptors(self, pid):
        kinds = set()
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                kinds.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass  # closed meanwhile
        return kinds

    def serve(self, extra_env):
        panel = Panel(self, "--listen", "127.0.0.1:0", "--station", STATION,
                      "--idle-timeout", "1", env=dict(os.environ, **extra_env))
        client = master(self, panel)
        response = client.write_registers(10, [7, 8], slave=STATION)
        self.assertFalse(response.isError(), str(response))
        self.assertEqual(client.read_holding_registers(10, 2, slave=STATION).registers, [7, 8])
        raw = RawClient(self, panel.port)
        request = frame("0103000A0002")
        raw.send(request[:5])
        time.sleep(0.1)
        raw.send(request[5:])
        self.assertEqual(raw.reply(), frame("01030400070008"))
        # Both clients go quiet: the idle timer closes them.
        self.assertTrue(raw.closed_by_peer(timeout=5))
        panel.wait_for(r"no complete frame for 1 s \(--idle-timeout\)")
        kinds = self.descriptors(panel.process.pid)
        self.assertEqual(panel.counters()["frames received"], 3)
        self.assertEqual(panel.stop(), 0)
        return kinds

    def test_on_its_own_dispatcher(self):
        kinds = self.serve({})
        self.assertIn("anon_inode:[eventpoll]", kinds)
        self.assertIn("anon_inode:[timerfd]", kinds)

    def test_on_qts_dispatcher(self):
        kinds = self.serve({"MAS_QT_DISPATCHER": "1"})
        self.assertNotIn("anon_inode:[eventpoll]", kinds)
        self.assertNotIn("anon_inode:[timerfd]", kinds)


if __name__ == "__main__":
    harness.main()
