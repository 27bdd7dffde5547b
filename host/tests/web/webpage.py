"""Helpers of the web page's tests: a panel started with --http, plain HTTP
requests to it, and its event stream read line by line."""

import http.client
import json
import os
import queue
import re
import socket
import threading
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import Panel  # noqa: E402,F401

from pymodbus.client import ModbusTcpClient  # noqa: E402
from pymodbus.transaction import ModbusAsciiFramer  # noqa: E402

STATION = 1
WEB_LINE = r"web page on http://(\S+):(\d+)/"


def web_panel(test, *args, writes=False, env=None):
    """A panel serving TCP on a free port and the page on another one."""
    extra = ["--http-writes"] if writes else []
    panel = Panel(test, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", *extra, *args,
                  env=env)
    panel.web_port = int(panel.wait_for(WEB_LINE).group(2))
    test.addCleanup(show_errors, panel)
    return panel


def show_errors(panel):
    """What the program said on standard error, shown after the test (a
    sanitizer's report, a warning) so a failure can be understood."""
    if panel.errors:
        sys.stderr.write(f"--- {panel.command[0]} standard error:\n{panel.errors}\n")


def master(test, panel):
    client = ModbusTcpClient("127.0.0.1", port=panel.port, framer=ModbusAsciiFramer, timeout=3)
    test.assertTrue(client.connect(), "pymodbus could not connect")
    test.addCleanup(client.close)
    return client


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.headers = {k.lower(): v for k, v in response.getheaders()}
        self.body = response.read()

    def json(self):
        return json.loads(self.body)


def request(panel, method, path, body=None, headers=None, host="127.0.0.1"):
    connection = http.client.HTTPConnection(host, panel.web_port, timeout=10)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        return Answer(connection.getresponse())
    finally:
        connection.close()


def get(panel, path, **kwargs):
    return request(panel, "GET", path, **kwargs)


def post_json(panel, path, value, headers=None):
    body = value if isinstance(value, (bytes, str)) else json.dumps(value)
    all_headers = {"Content-Type": "application/json"}
    all_headers.update(headers or {})
    return request(panel, "POST", path, body=body, headers=all_headers)


class EventStream:
    """The page's event stream (/api/events), read by a thread one event at a
    time."""

    def __init__(self, test, panel, tables):
        self.connection = http.client.HTTPConnection("127.0.0.1", panel.web_port, timeout=30)
        test.addCleanup(self.close)
        self.connection.request("GET", "/api/events?tables=" + tables)
        # The server closes the connection after its answer: the response
        # then holds the socket, and the connection lets go of it.
        self.sock = self.connection.sock
        self.response = self.connection.getresponse()
        self.events = queue.Queue()
        if self.response.status == 200:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        data = []
        try:
            for raw in iter(self.response.readline, b""):
                line = raw.decode("utf-8").rstrip("\r\n")
                if line.startswith("data: "):
                    data.append(line[6:])
                elif line == "" and data:
                    self.events.put(json.loads("\n".join(data)))
                    data = []
        except Exception:  # noqa: BLE001 - the stream closed under the reader
            pass

    def next(self, timeout=5):
        """The next data event as a dict (comments skipped); None if none comes."""
        try:
            return self.events.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except (OSError, AttributeError):
            pass
        self.connection.close()


def escaped(text):
    return re.escape(text)
