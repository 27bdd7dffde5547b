"""The load beside the throughput master in scripts/bench-web: a pymodbus
master that keeps 1,000 words of LW changing at a fixed rate, and, with
--web-port, the program's web page open on those 1,000 words in a headless
chromium. Prints "ready" once both run, and runs until it is stopped.

  /usr/bin/python3 bench/web_page_load.py --port P [--web-port W] [--rounds-per-second 10]
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusAsciiFramer

WORDS = 1000
BLOCK = 100  # words a request: ten requests change all 1,000


def open_page(web_port, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1000", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.get(f"http://127.0.0.1:{web_port}/#t=LW:0:{WORDS}:dec:hi")
    WebDriverWait(driver, 20).until(
        lambda d: d.execute_script("return document.getElementById('link').textContent") == "live")
    return driver


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--web-port", type=int)
    parser.add_argument("--rounds-per-second", type=float, default=10.0)
    args = parser.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    profile = tempfile.mkdtemp(prefix="bench-web-")
    driver = None
    client = ModbusTcpClient("127.0.0.1", port=args.port, framer=ModbusAsciiFramer, timeout=3)
    try:
        if not client.connect():
            sys.exit(f"cannot connect to 127.0.0.1:{args.port}")
        if args.web_port:
            driver = open_page(args.web_port, profile)
        print("ready", flush=True)
        period = 1.0 / args.rounds_per_second
        value = 0
        next_round = time.monotonic()
        while not stop:
            value = (value + 1) & 0xFFFF
            for start in range(0, WORDS, BLOCK):
                client.write_registers(start, [(value + i) & 0xFFFF for i in range(BLOCK)], slave=1)
            next_round += period
            time.sleep(max(0.0, next_round - time.monotonic()))
    finally:
        client.close()
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
