"""The cleaned-path redirect never sends a browser to another host: every Location the server
writes, resolved by the WHATWG URL rules (Node's URL class, and Chromium following it), keeps
the host the request went to."""

import json
import os
import random
import shutil
import socket
import subprocess
import threading

import pytest

from conftest import config, launch

EVIL = "evil.example"
# Paths a browser reads differently from the server: a backslash is a "/" to the browser.
TABLE = [
    "/./\\" + EVIL,
    "/a/../\\" + EVIL + "/y",
    "/.//\\" + EVIL,
    "/\\/" + EVIL,
    "/%5c/" + EVIL,
    "/..\\" + EVIL,
    "/.%2e/\\" + EVIL,
    "/./\t\\" + EVIL,
    "/./\n\\" + EVIL,
    "/.\\/./" + EVIL + "?q=\\x",
    "/a/./b/../\\\\" + EVIL,
]


@pytest.fixture(scope="module")
def http(tmp_path_factory):
    d = launch(tmp_path_factory.mktemp("redirect"), config(port=53))
    yield d
    d.stop()


def fetch(target, host="h"):
    """The raw reply to one GET of `target` (sent as is) on port 80."""
    with socket.create_connection(("127.0.0.1", 80), timeout=10) as s:
        s.sendall(b"GET " + target.encode("latin-1") + b" HTTP/1.1\r\nHost: " + host.encode() +
                  b"\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


def location(reply):
    head = reply.partition(b"\r\n\r\n")[0].decode("latin-1")
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(": ")
        if name == "Location":
            return value
    return None


def random_targets(count):
    """Paths built from the pieces that cleaning and URL parsing treat specially."""
    pieces = ["/", "\\", ".", "..", "%2e", "%5c", "%5C", "a", EVIL, "?", "//", "%2f"]
    rng = random.Random(29)
    return ["/" + "".join(rng.choice(pieces) for _ in range(rng.randint(1, 8)))
            for _ in range(count)]


def whatwg_hosts(locations):
    """The host Node's WHATWG parser gives each Location, resolved against http://host/."""
    script = ("const locs = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
              "console.log(JSON.stringify(locs.map(l => new URL(l, 'http://host/').host)));")
    out = subprocess.run(["node", "-e", script], input=json.dumps(locations), capture_output=True,
                         text=True, timeout=60, check=True)
    return json.loads(out.stdout)


@pytest.mark.skipif(shutil.which("node") is None, reason="nodejs is not installed")
def test_every_location_keeps_the_host_by_whatwg_rules(http):
    targets = TABLE + random_targets(400)
    locations = {}
    for target in targets:
        reply = fetch(target)
        if reply.startswith(b"HTTP/1.1 301 "):
            locations[target] = location(reply)
    # The table's redirects, written the way the server writes them.
    assert locations["/./\\" + EVIL] == "/%5C" + EVIL
    assert locations["/a/../\\" + EVIL + "/y"] == "/%5C" + EVIL + "/y"
    assert locations["/.//\\" + EVIL] == "/%5C" + EVIL
    assert locations["/.\\/./" + EVIL + "?q=\\x"] == "/.%5C/" + EVIL + "?q=%5Cx"
    assert len(locations) > 100  # the random paths redirect often enough to matter
    for loc in locations.values():
        assert not loc.startswith("//") and "\\" not in loc, loc
    hosts = whatwg_hosts(list(locations.values()))
    escaped = {t: (l, h) for (t, l), h in zip(locations.items(), hosts) if h != "host"}
    assert escaped == {}


class Relay:
    """An HTTP server on port 8080 for the browser: /case/N answers with yamldns's own reply to
    TABLE[N] sent as is (which a browser cannot send, as it rewrites backslashes itself); any
    other request goes to yamldns unchanged. It records each request's target and Host."""

    def __init__(self):
        self.seen = []
        self.sock = socket.create_server(("127.0.0.1", 8080))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            lines = head.decode("latin-1").split("\r\n")
            target = lines[0].split(" ")[1]
            host = next((l[6:] for l in lines if l.lower().startswith("host: ")), "")
            self.seen.append((target, host))
            if target.startswith("/case/"):
                target = TABLE[int(target[6:])]
            conn.sendall(fetch(target, host))

    def close(self):
        self.sock.close()


def chromium_dom(url, profile):
    command = [shutil.which("chromium"), "--headless", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", f"--user-data-dir={profile}", "--dump-dom", url]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    out = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return out.stdout


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_chromium_following_the_redirect_stays_on_the_host(http, tmp_path):
    relay = Relay()
    try:
        for n, target in enumerate(TABLE):
            expected = location(fetch(target))
            if expected is None:
                continue  # served or refused as it stands: nothing to follow
            relay.seen.clear()
            dom = chromium_dom(f"http://127.0.0.1:8080/case/{n}", tmp_path / f"profile{n}")
            followed = [t for t, host in relay.seen if host == "127.0.0.1:8080"]
            assert followed[:2] == [f"/case/{n}", expected], (target, relay.seen)
            assert "Hello, World!" in dom, (target, dom)
    finally:
        relay.close()
