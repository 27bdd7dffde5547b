"""The web page in a real browser: Debian's chromium, headless, driven by
selenium through chromium-driver. A pymodbus master writes over TCP and the
page must show it; with --http-writes a cell edited in the page must reach
the master. A screenshot of the page is saved for the README.

Extra arguments: --screenshot PATH (default: live-page.png here) and
--chart-screenshot PATH (default: live-chart.png here)."""

import argparse
import datetime
import math
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import unittest

import webpage
import harness
from webpage import STATION, master, web_panel

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SCREENSHOT = argparse.Namespace(path="live-page.png", chart="live-chart.png")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def browser(test):
    """A headless chromium with a new, empty profile, closed after the test."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1150"):
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="web-page-test-")
    test.addCleanup(shutil.rmtree, profile, True)
    options.add_argument(f"--user-data-dir={profile}")
    # chromium's sandbox cannot run as root; as any other user it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    test.addCleanup(driver.quit)
    return driver


def cell(driver, area, address):
    return driver.find_element(By.CSS_SELECTOR, f'td.value[data-cell="{area}:{address}"]')


def wait_for_text(driver, area, address, text, timeout):
    """Waits until the cell shows text; returns the seconds it took."""
    start = time.monotonic()
    try:
        WebDriverWait(driver, timeout, poll_frequency=0.02).until(
            lambda d: cell(d, area, address).text == text)
    except TimeoutException:
        raise AssertionError(f"{area} {address} shows {cell(driver, area, address).text!r}, "
                             f"not {text!r}, after {timeout} s") from None
    return time.monotonic() - start


def reference_of(driver, area, address):
    return cell(driver, area, address).find_element(By.XPATH, "preceding-sibling::td[1]").text


STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"


def stamp_of(line):
    """The time stamp a trace line starts with, as a datetime."""
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")


def open_page(test, driver, panel, tables):
    driver.get(f"http://127.0.0.1:{panel.web_port}/#t={tables}")
    WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "link").text == "live")


def edit(driver, area, address, text):
    """Types text into a cell and presses Enter."""
    cell(driver, area, address).click()
    field = WebDriverWait(driver, 5).until(
        lambda d: cell(d, area, address).find_element(By.TAG_NAME, "input"))
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text, Keys.ENTER)


def markup(name):
    """Markup that makes an element with id `name` (and one of class
    "injected") wherever it is put in as HTML. No "/": it also names a file."""
    return f"<img src=x id={name}><b class=injected>{name}"


class TextsStayText(unittest.TestCase):
    """Every text the page shows is put in as text: markup in the trace, in
    a master's address, in a message of the page, in a refusal of the
    program and in the counters creates no element."""

    def test_markup_in_every_text_creates_no_element(self):
        from test_serial import SerialLine
        line = SerialLine(self)
        # A serial device whose name is markup: the masters list shows it.
        device = os.path.join(line.folder, markup("in-master"))
        os.symlink(line.panel, device)
        panel = web_panel(self, "--trace", "--serial", device, writes=True)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:2:dec:hi")

        def into_trace():
            harness.RawClient(self, panel.port).send(markup("in-trace").encode() + b"\r\n")

        def refused_by_the_program():
            form = driver.find_element(By.ID, "add-table")
            driver.execute_script("arguments[0].type = 'text'; arguments[0].value = arguments[1];",
                                  form.find_element(By.NAME, "start"), markup("in-refusal"))
            form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

        def into_counters():
            # No counter's text comes from outside: the page is handed one.
            driver.execute_script("update(arguments[0])", {
                "now": int(time.time() * 1000),
                "counters": [[markup("in-counter-name"), markup("in-counter-value")]]})

        cases = [
            ("the trace", into_trace, "#trace", "in-trace"),
            ("a master's address", lambda: None, "#masters", "in-master"),
            ("a message of the page", lambda: edit(driver, "LW", 0, markup("in-message")),
             "#message", "in-message"),
            ("a refusal of the program", refused_by_the_program, "#message", "in-refusal"),
            ("a counter's name", into_counters, "#counters", "in-counter-name"),
            ("a counter's value", lambda: None, "#counters", "in-counter-value"),
        ]
        for name, put, where, injected in cases:
            with self.subTest(text=name):
                put()
                try:
                    WebDriverWait(driver, 5).until(
                        lambda d: markup(injected) in d.find_element(By.CSS_SELECTOR, where).text)
                except TimeoutException:
                    self.fail(f"{where} does not show {markup(injected)!r} as text: "
                              f"{driver.find_element(By.CSS_SELECTOR, where).text!r}")
                self.assertEqual(driver.find_elements(By.ID, injected), [])
                self.assertEqual(driver.find_elements(By.CSS_SELECTOR, ".injected"), [])


class LiveValues(unittest.TestCase):
    """What a master writes shows in the page within a second."""

    def test_master_writes_appear_within_a_second(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:20:dec:hi,LB:0:16:bit:hi")
        self.assertEqual(cell(driver, "LW", 5).text, "0")
        client = master(self, panel)
        self.assertFalse(client.write_register(5, 4242, slave=STATION).isError())
        self.assertFalse(client.write_coil(3, True, slave=STATION).isError())
        wait_for_text(driver, "LW", 5, "4242", timeout=1.0)
        wait_for_text(driver, "LB", 3, "1", timeout=1.0)
        # The changed cell is highlighted and its change time shown.
        self.assertIn("changed", cell(driver, "LW", 5).get_attribute("class"))
        when = cell(driver, "LW", 5).find_element(By.XPATH, "following-sibling::td").text
        self.assertRegex(when, rf"^{STAMP}$")
        # Beside each address its reference, counted from 1.
        self.assertEqual(reference_of(driver, "LW", 5), "400006")
        self.assertEqual(reference_of(driver, "LB", 3), "000004")
        self.assertEqual(reference_of(driver, "LW", 0), "400001")
        # The master is listed.
        WebDriverWait(driver, 5).until(
            lambda d: "tcp" in d.find_element(By.CSS_SELECTOR, "#masters tbody").text)

    def test_times_read_as_the_trace_and_masters_that_left_stay_listed(self):
        # The program 5.5 hours east of UTC, the browser where it is: the
        # page's times are the program's, as in its trace.
        panel = web_panel(self, "--trace", env=dict(os.environ, TZ="MAS-05:30"))
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:10:dec:hi")
        client = master(self, panel)
        self.assertFalse(client.write_register(5, 77, slave=STATION).isError())
        wait_for_text(driver, "LW", 5, "77", timeout=2)
        port = client.socket.getsockname()[1]
        connected = panel.wait_for(rf"^.* tcp 127\.0\.0\.1:{port} connected").group(0)
        changed = panel.wait_for(r"^.* LW 5 = 77 ").group(0)

        def row():
            # Read in one go: the page renders the table anew every second.
            rows = driver.execute_script(
                "return [...document.querySelectorAll('#masters tbody tr')].map("
                "(tr) => [tr.className, [...tr.cells].map((td) => td.textContent)])")
            for classes, cells in rows:
                if cells[1] == f"127.0.0.1:{port}":
                    return classes, cells
            return None, None

        when = cell(driver, "LW", 5).find_element(By.XPATH, "following-sibling::td").text
        self.assertLess(abs((stamp_of(when) - stamp_of(changed)).total_seconds()), 1)
        WebDriverWait(driver, 5).until(lambda d: row()[0] is not None)
        _, cells = row()
        self.assertLess(abs((stamp_of(cells[2]) - stamp_of(connected)).total_seconds()), 1)
        self.assertEqual(cells[3], "")  # not left
        self.assertFalse(driver.find_element(By.ID, "no-masters").is_displayed())

        client.close()
        left = panel.wait_for(rf"^.* tcp 127\.0\.0\.1:{port} disconnected").group(0)
        WebDriverWait(driver, 5).until(lambda d: row()[0] == "gone")
        _, cells = row()
        self.assertRegex(cells[3], rf"^{STAMP}$")
        self.assertLess(abs((stamp_of(cells[3]) - stamp_of(left)).total_seconds()), 1)
        self.assertEqual((cells[4], cells[6]), ("1", ""))  # its requests; no idle time
        self.assertTrue(driver.find_element(By.ID, "no-masters").is_displayed())

    def test_formats_of_two_words_and_the_word_order(self):
        panel = web_panel(self)
        driver = browser(self)
        client = master(self, panel)
        high, low = struct.unpack(">HH", struct.pack(">f", 3.25))
        client.write_registers(10, [high, low, 0xFFFF, 0xFFFE], slave=STATION)
        open_page(self, driver, panel, "LW:10:4:float32:hi,LW:10:4:int32:hi,LW:12:1:hex:hi,"
                                       "LW:12:1:signed:hi")
        cards = driver.find_elements(By.CSS_SELECTOR, ".table-card")
        texts = [[c.text for c in card.find_elements(By.CSS_SELECTOR, "td.value")] for card in cards]
        as_int32 = struct.unpack(">i", struct.pack(">f", 3.25))[0]
        self.assertEqual(texts, [["3.25", "NaN"], [str(as_int32), "-2"], ["0xFFFF"], ["-1"]])
        # Low word first reads the same words the other way round.
        order = cards[1].find_elements(By.CSS_SELECTOR, ".title select")[1]
        order.find_element(By.CSS_SELECTOR, 'option[value="lo"]').click()
        card = driver.find_elements(By.CSS_SELECTOR, ".table-card")[1]
        self.assertEqual([c.text for c in card.find_elements(By.CSS_SELECTOR, "td.value")],
                         [str((low << 16 | high) - (1 << 32) if low & 0x8000 else low << 16 | high),
                          str(-65537)])

    def test_tables_survive_a_reload(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:4:dec:hi")
        form = driver.find_element(By.ID, "add-table")
        form.find_element(By.NAME, "start").clear()
        form.find_element(By.NAME, "start").send_keys("100")
        form.find_element(By.NAME, "count").clear()
        form.find_element(By.NAME, "count").send_keys("6")
        form.find_element(By.CSS_SELECTOR, 'select[name="format"] option[value="hex"]').click()
        form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(driver, 5).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".table-card")) == 2)
        driver.refresh()
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "link").text == "live")
        keys = [c.get_attribute("data-table") for c in driver.find_elements(By.CSS_SELECTOR, ".table-card")]
        self.assertEqual(keys, ["LW:0:4:dec:hi", "LW:100:6:hex:hi"])
        # A range the program refuses is not added; its message is shown.
        form = driver.find_element(By.ID, "add-table")
        form.find_element(By.NAME, "start").clear()
        form.find_element(By.NAME, "start").send_keys("59999")
        form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(driver, 5).until(lambda d: d.find_element(By.ID, "message").is_displayed())
        self.assertEqual(driver.find_element(By.ID, "message").text,
                         "table not added: LW 59999 to 60018 goes past the end of LW (60000)")
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, ".table-card")), 2)

    def test_a_bad_table_in_the_url_is_an_error_of_that_table_alone(self):
        # A link typed by hand or kept from elsewhere: each table the page
        # cannot show says why in its place; the others, the masters, the
        # counters and the trace stay live.
        formats = "dec, hex, signed, float32, int32, uint32, bits"
        cases = [
            ("LW:10:2:float:hi", f'no format "float" for LW ({formats})'),
            ("LW:0:4:dec:hi", None),
            ("LB:59990:20:bit:hi", "LB 59990 to 60009 goes past the end of LB (60000)"),
            ("LW:10:1001:dec:hi", "count 1001 is outside 1 to 1000"),
            ("XX:0:4:dec:hi", 'no area "XX" (LW or LB)'),
            ("LW:x:4", 'the start "x" is not a whole number'),
            ("LW:0:-1", 'the count "-1" is not a whole number'),
            ("LB:0:8:dec:mid", 'no word order "mid" (hi or lo)'),
            ("LB:0:8:bit", None),
        ]
        panel = web_panel(self, "--trace")
        client = master(self, panel)
        self.assertFalse(client.write_register(2, 77, slave=STATION).isError())
        driver = browser(self)
        open_page(self, driver, panel, ",".join(key for key, _ in cases))
        wait_for_text(driver, "LW", 2, "77", timeout=2)
        cards = driver.find_elements(By.CSS_SELECTOR, ".table-card")
        self.assertEqual([c.get_attribute("data-table") for c in cards], [k for k, _ in cases[:-1]]
                         + ["LB:0:8:bit:hi"])
        for (key, why), card in zip(cases, cards):
            with self.subTest(key):
                errors = [e.text for e in card.find_elements(By.CSS_SELECTOR, ".error")]
                self.assertEqual(errors, [f'table "{key}": {why}'] if why else [])
                values = card.find_elements(By.CSS_SELECTOR, "td.value")
                self.assertEqual(len(values), 0 if why else int(key.split(":")[2]))
        # No rows past an area's end; no message for the whole page.
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, 'td.value[data-cell="LB:60000"]'), [])
        self.assertFalse(driver.find_element(By.ID, "message").is_displayed())
        # The master, its requests in the counters and the trace reach the page.
        self.assertFalse(client.write_coil(3, True, slave=STATION).isError())
        wait_for_text(driver, "LB", 3, "1", timeout=2)
        for where, pattern in [("#masters tbody", r"tcp 127\.0\.0\.1:\d+"),
                               ("#counters", r"frames received [1-9]"), ("#trace", r"LB 3 = 1")]:
            with self.subTest(where):
                WebDriverWait(driver, 5).until(
                    lambda d: re.search(pattern, d.find_element(By.CSS_SELECTOR, where).text))
        # Removing a bad table keeps the others live.
        cards[0].find_element(By.CSS_SELECTOR, 'button[title="remove this table"]').click()
        self.assertFalse(client.write_register(3, 99, slave=STATION).isError())
        wait_for_text(driver, "LW", 3, "99", timeout=2)
        self.assertEqual(driver.find_element(By.ID, "link").text, "live")
        self.assertNotIn("LW:10:2:float:hi", driver.current_url)


class Writes(unittest.TestCase):
    """A cell edited in the page is written only with --http-writes."""

    def test_an_edited_cell_is_read_back_by_the_master(self):
        panel = web_panel(self, writes=True)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:10:dec:hi,LB:0:8:bit:hi")
        self.assertEqual(driver.find_element(By.ID, "writes").text, "writes on")
        client = master(self, panel)
        edit(driver, "LW", 7, "31337")
        wait_for_text(driver, "LW", 7, "31337", timeout=2)
        self.assertEqual(client.read_holding_registers(7, 1, slave=STATION).registers, [31337])
        panel.wait_for(webpage.escaped("LW 7 = 31337 (0x7A69)"))
        edit(driver, "LB", 2, "1")
        wait_for_text(driver, "LB", 2, "1", timeout=2)
        self.assertEqual(client.read_coils(2, 1, slave=STATION).bits[0], True)
        # A value that does not fit is refused in the page with a message.
        edit(driver, "LW", 3, "70000")
        WebDriverWait(driver, 5).until(lambda d: d.find_element(By.ID, "message").is_displayed())
        self.assertEqual(driver.find_element(By.ID, "message").text,
                         '"70000" does not fit: expected 0 to 65535')
        self.assertEqual(client.read_holding_registers(3, 1, slave=STATION).registers, [0])

    def test_without_the_option_no_cell_can_be_edited(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:10:dec:hi")
        self.assertEqual(driver.find_element(By.ID, "writes").text, "writes off")
        cell(driver, "LW", 4).click()
        self.assertEqual(cell(driver, "LW", 4).find_elements(By.TAG_NAME, "input"), [])


def plot(driver, area, address):
    """Ticks the value's Plot box."""
    driver.find_element(By.CSS_SELECTOR, f'input[data-plot="{area}:{address}"]').click()


def chart_points(driver, table, area, address):
    """The points the page keeps for a plotted value: [[time, value, change], ...]."""
    return driver.execute_script(
        "const t = tables[arguments[0]]; const row = arguments[1] - t.start;"
        "const ring = t.plot.series.get(row);"
        "return ring ? ring.toArray().map((p) => [p.time, p.value, p.change]) : null;",
        table, address)


def drawn_line(driver, area, address):
    """What the chart drew of a value: its line's last value and change points.
    Read in one go: the charts are drawn anew twice a second."""
    drawn = driver.execute_script(
        "const line = document.querySelector(`svg polyline.value[data-cell='${arguments[0]}']`);"
        "return line ? [line.dataset.last, line.dataset.changes] : null;", f"{area}:{address}")
    return tuple(drawn) if drawn else None


def chart_texts(driver, selector):
    """The texts of a chart (its axis labels), read in one go."""
    return driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);",
        selector)


class Charts(unittest.TestCase):
    """The chart beside a table plots the values ticked; a small chart counts
    requests and exception replies a second."""

    def test_a_value_written_by_a_master_is_charted_with_its_change(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:10:dec:hi,LW:20:4:signed:hi")
        plot(driver, "LW", 5)
        plot(driver, "LW", 21)
        client = master(self, panel)
        self.assertFalse(client.write_register(5, 4242, slave=STATION).isError())
        self.assertFalse(client.write_register(21, 0xFFFE, slave=STATION).isError())
        wait_for_text(driver, "LW", 5, "4242", timeout=1.0)
        wait_for_text(driver, "LW", 21, "-2", timeout=1.0)
        # Charted in the update that showed the cell: the value it held
        # when ticked, then the change at the time the table shows.
        changed = driver.execute_script("return tables[0].changed[5]")
        self.assertEqual([[0, False], [4242, True]],
                         [[v, c] for _, v, c in chart_points(driver, 0, "LW", 5)])
        self.assertEqual(changed, chart_points(driver, 0, "LW", 5)[1][0])
        self.assertEqual([0, -2], [v for _, v, _ in chart_points(driver, 1, "LW", 21)])
        # Drawn: a line a value, a point where it changed.
        WebDriverWait(driver, 5).until(lambda d: drawn_line(d, "LW", 5) == ("4242", "1"))
        self.assertEqual(("-2", "1"), drawn_line(driver, "LW", 21))
        self.assertIsNone(chart_points(driver, 0, "LW", 4))  # not ticked, not kept
        # The same value written again is no change.
        self.assertFalse(client.write_register(5, 4242, slave=STATION).isError())
        self.assertFalse(client.write_register(6, 1, slave=STATION).isError())
        wait_for_text(driver, "LW", 6, "1", timeout=2)
        self.assertEqual(2, len(chart_points(driver, 0, "LW", 5)))
        # The zoom: the chart spans the last 1, 5 or 15 minutes.
        card = driver.find_elements(By.CSS_SELECTOR, ".table-card")[0]
        for minutes in ("1", "15", "5"):
            with self.subTest(zoom=minutes):
                card.find_element(By.CSS_SELECTOR, f'.zoom button[data-zoom="{minutes}"]').click()
                self.assertIn(f"−{minutes} min", chart_texts(driver, ".table-card svg text"))
                self.assertEqual(("4242", "1"), drawn_line(driver, "LW", 5))
        # Unticked: no longer drawn nor kept.
        plot(driver, "LW", 5)
        self.assertIsNone(chart_points(driver, 0, "LW", 5))
        self.assertIsNone(drawn_line(driver, "LW", 5))

    def test_the_ticked_values_survive_a_reload(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:10:dec:hi,LB:0:8:bit:hi")
        plot(driver, "LW", 3)
        plot(driver, "LB", 7)
        driver.refresh()
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "link").text == "live")
        ticked = [b.get_attribute("data-plot") for b in
                  driver.find_elements(By.CSS_SELECTOR, "input[data-plot]") if b.is_selected()]
        self.assertEqual(["LW:3", "LB:7"], ticked)
        WebDriverWait(driver, 5).until(lambda d: drawn_line(d, "LB", 7) == ("0", "0"))

    def test_requests_and_exceptions_are_counted_each_second(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:4:dec:hi")
        # The counts start from the counters the page first got.
        WebDriverWait(driver, 5).until(lambda d: d.execute_script("return rates.baseline !== null"))
        client = master(self, panel)
        for _ in range(4):
            self.assertFalse(client.read_holding_registers(0, 2, slave=STATION).isError())
        self.assertTrue(client.read_holding_registers(60001, 1, slave=STATION).isError())

        def totals(d):
            return tuple(d.execute_script(
                "return ['requests', 'exceptions'].map((kind) => "
                "document.querySelector(`#rates-chart polyline.${kind}`).dataset.total);"))

        try:
            WebDriverWait(driver, 5).until(lambda d: totals(d) == ("5", "1"))
        except TimeoutException:
            self.fail(f"the chart counts {totals(driver)} requests and exceptions, not 5 and 1")

    def test_what_the_page_keeps_is_bounded(self):
        panel = web_panel(self)
        driver = browser(self)
        open_page(self, driver, panel, "LW:0:4:dec:hi")
        plot(driver, "LW", 1)
        # A ring keeps its last items, oldest first.
        self.assertEqual([7, 8, 9], driver.execute_script(
            "const r = new Ring(3); for (let i = 0; i < 10; ++i) r.push(i); return r.toArray();"))
        # A value that changes at every update for longer than the longest
        # zoom: the page keeps the changes of that long, and the last one.
        kept = driver.execute_script("""
            const now = Date.now() + clockOffset;
            const updates = POINTS_PER_VALUE + 500;
            for (let i = 1; i <= updates; ++i)
              update({now: now + 100 * i, tables: [{changes: [[1, i % 65536]]}]});
            const ring = tables[0].plot.series.get(1);
            return [ring.size, ring.last().value, updates, POINTS_PER_VALUE,
                    rates.ring.capacity];""")
        size, last, updates, capacity, rate_seconds = kept
        self.assertEqual(15 * 60 * 10, capacity)  # 15 minutes of ten updates a second
        self.assertEqual(capacity, size)
        self.assertEqual(updates % 65536, last)
        self.assertEqual(15 * 60, rate_seconds)


class Screenshot(unittest.TestCase):
    """The page as the README shows it: values changing, two masters."""

    def test_screenshot_of_live_values(self):
        panel = web_panel(self, "--trace", writes=True)
        driver = browser(self)
        first = master(self, panel)
        second = master(self, panel)
        high, low = struct.unpack(">HH", struct.pack(">f", 21.5))
        first.write_registers(100, [high, low], slave=STATION)
        open_page(self, driver, panel, "LW:0:12:dec:hi,LW:100:6:float32:hi,LB:0:12:bit:hi")
        for value in range(1, 6):
            first.write_register(value, 1000 * value + 7, slave=STATION)
            second.read_holding_registers(0, 8, slave=STATION)
        first.write_coils(2, [True, True, False, True], slave=STATION)
        second.read_holding_registers(60001, 1, slave=STATION)  # exception 2
        high, low = struct.unpack(">HH", struct.pack(">f", 22.75))
        first.write_registers(100, [high, low], slave=STATION)
        second.write_register(5, 5555, slave=STATION)
        third = master(self, panel)  # a master that has left stays listed
        third.read_coils(0, 4, slave=STATION)
        third.close()
        wait_for_text(driver, "LW", 5, "5555", timeout=2)
        WebDriverWait(driver, 5).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#masters tbody tr.gone"))
        wait_for_text(driver, "LW", 100, "22.75", timeout=2)
        time.sleep(0.2)  # the highlight is at its brightest shortly after a change
        os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT.path)), exist_ok=True)
        self.assertTrue(driver.save_screenshot(SCREENSHOT.path))
        self.assertGreater(os.path.getsize(SCREENSHOT.path), 10000)

    def test_screenshot_of_the_charts(self):
        panel = web_panel(self)
        driver = browser(self)
        writer, reader = master(self, panel), master(self, panel)
        high, low = struct.unpack(">HH", struct.pack(">f", 21.5))
        writer.write_registers(100, [high, low], slave=STATION)
        open_page(self, driver, panel, "LW:0:8:dec:hi,LW:100:4:float32:hi")
        for address in (1, 2, 3):
            plot(driver, "LW", address)
        plot(driver, "LW", 100)
        for card in driver.find_elements(By.CSS_SELECTOR, ".table-card"):
            card.find_element(By.CSS_SELECTOR, '.zoom button[data-zoom="1"]').click()
        driver.find_element(By.CSS_SELECTOR, '#rates-zoom button[data-zoom="1"]').click()
        # Twelve seconds of a line at work: a level that swings, a counter,
        # a set point that steps, a temperature, and a reader polling.
        for step in range(40):
            writer.write_register(1, int(500 + 400 * math.sin(step / 4)), slave=STATION)
            writer.write_register(2, 25 * step, slave=STATION)
            writer.write_register(3, 300 if step < 15 else (700 if step < 30 else 450), slave=STATION)
            high, low = struct.unpack(">HH", struct.pack(">f", 21.5 + math.sin(step / 6)))
            writer.write_registers(100, [high, low], slave=STATION)
            for _ in range(step % 5 + 1):
                reader.read_holding_registers(0, 8, slave=STATION)
            if step % 8 == 3:
                reader.read_holding_registers(60001, 1, slave=STATION)  # exception 2
            time.sleep(0.3)
        wait_for_text(driver, "LW", 2, str(25 * 39), timeout=2)
        WebDriverWait(driver, 5).until(lambda d: drawn_line(d, "LW", 2) == (str(25 * 39), "39"))
        os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT.chart)), exist_ok=True)
        self.assertTrue(driver.save_screenshot(SCREENSHOT.chart))
        self.assertGreater(os.path.getsize(SCREENSHOT.chart), 10000)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--screenshot", default=SCREENSHOT.path)
    parser.add_argument("--chart-screenshot", default=SCREENSHOT.chart)
    known, rest = parser.parse_known_args()
    SCREENSHOT.path = known.screenshot
    SCREENSHOT.chart = known.chart_screenshot
    for tool, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: install Debian's {package}")
    sys.argv = [sys.argv[0]] + rest
    harness.main()
