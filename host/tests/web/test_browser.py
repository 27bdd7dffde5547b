"""The web page in a real browser: Debian's chromium, headless, driven by
selenium through chromium-driver. A pymodbus master writes over TCP and the
page must show it; with --http-writes a cell edited in the page must reach
the master. A screenshot of the page is saved for the README.

Extra argument: --screenshot PATH (default: live-page.png here)."""

import argparse
import datetime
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

SCREENSHOT = argparse.Namespace(path="live-page.png")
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


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--screenshot", default=SCREENSHOT.path)
    known, rest = parser.parse_known_args()
    SCREENSHOT.path = known.screenshot
    for tool, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: install Debian's {package}")
    sys.argv = [sys.argv[0]] + rest
    harness.main()
