"""The greeting page under hostile clients: connections that send nothing or trickle a head
take every descriptor HTTP may use, heads that never end try to fill memory, and each of the
server's deadlines fires while clients that keep to them are never cut."""

import os
import re
import socket
import threading
import time

import dns.rdatatype
import pytest

from conftest import config, launch, query, settled_rss_kib, status_kib, wait_for

SANITIZER = bool(os.environ.get("YAMLDNS_SANITIZER"))
needs_spare_descriptors = pytest.mark.skipif(
    SANITIZER, reason="the sanitizer runtime needs descriptors of its own")

TABLE = {"known.test": "10.1.2.3"}
GET = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
PLAIN = b"Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
REFUSED_431 = (b"HTTP/1.1 431 Request Header Fields Too Large\r\n" + PLAIN +
               b"431 Request Header Fields Too Large")
# The test hook divides every deadline: idle 3 s, head 1 s, body 1 s then 500 B/s, reply 3 s.
DIVISOR = 20
REPORT = (r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: connections closed since the last such line: "
          r"(\d+) idle past %(idle)s, (\d+) with a head unfinished after %(head)s, (\d+) with a body "
          r"below 500 B/s, (\d+) with a reply unread for %(send)s, (\d+) over the 64 MiB head budget "
          r"\(431\), (\d+) to make room$")
FIGURES = {None: {"idle": "60s", "head": "20s", "send": "60s"},
           DIVISOR: {"idle": "3s", "head": "1s", "send": "3s"}}


def one_cpu_with(descriptors):
    """Runs the daemon on one CPU (a band kept for DNS of 80 descriptors) under a low limit."""
    cpu = min(os.sched_getaffinity(0))
    return ["taskset", "-c", str(cpu), "prlimit", f"--nofile={descriptors}", "--"]


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def read_reply(s, timeout=10):
    """What the server sends until its reply to one GET is whole, or it closes."""
    s.settimeout(timeout)
    data = b""
    while not data.endswith(b"Hello, World!"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def closed_by_server(s, timeout=30):
    """Waits (a hang guard, not a bound) until the server ends the connection; what it sent."""
    s.settimeout(timeout)
    data = b""
    try:
        while chunk := s.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def reports(d, divisor=None):
    """The counts of each logger line about closed connections, which must all be whole."""
    pattern = REPORT % FIGURES[divisor]
    lines = [l for l in d.err.lines() if "http: connections closed" in l]
    assert all(re.match(pattern, l) for l in lines), lines
    return [tuple(map(int, re.match(pattern, l).groups())) for l in lines]


def assert_dns_table_answers(network):
    reply = query("known.test.", tcp=network == "tcp", timeout=5)
    assert reply.answer[0].rdtype == dns.rdatatype.A
    assert [r.address for r in reply.answer[0]] == ["10.1.2.3"], reply


@pytest.fixture
def daemon(tmp_path, monkeypatch):
    started = []

    def start(divisor=None, prefix=(), network="udp"):
        if divisor:
            monkeypatch.setenv("YAMLDNS_TEST_HTTP_DEADLINE_DIVISOR", str(divisor))
        workdir = tmp_path / f"run{len(started)}"
        workdir.mkdir()
        d = launch(workdir, config(network=network, type_a=TABLE), wait_port=53,
                   wait_net=network, prefix=prefix)
        started.append(d)
        return d

    yield start
    for d in started:
        d.stop()


@needs_spare_descriptors
@pytest.mark.parametrize("hold,network", [("idle", "udp"), ("slow head", "tcp"), ("both", "udp")])
def test_a_new_client_is_served_while_held_connections_fill_the_band(daemon, hold, network):
    d = daemon(prefix=one_cpu_with(1024), network=network)
    socks = []
    stop = threading.Event()
    try:
        # More connections than the band (1024 less the 80 kept for DNS) has descriptors.
        for i in range(1200):
            s = socket.create_connection(("127.0.0.1", 80), timeout=10)
            if hold == "slow head" or (hold == "both" and i % 2):
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            socks.append(s)

        def trickle():  # a byte now and then on every slow head that is still open
            while not stop.wait(0.5):
                for s in socks:
                    try:
                        s.send(b"a")
                    except OSError:
                        pass

        if hold != "idle":
            threading.Thread(target=trickle, daemon=True).start()
        wait_for(lambda: open_descriptors(d.proc.pid) >= 900, 30, "the band to fill")
        # The first connections were closed, without a reply, to let the later ones in.
        assert closed_by_server(socks[0]) == b""
        assert 900 <= open_descriptors(d.proc.pid) <= 1024 - 80 + 2

        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", 80), timeout=10) as s:
            s.sendall(GET)
            reply = read_reply(s)
        latency = time.monotonic() - started
        print(f"fresh GET / with {hold} connections holding the band: {latency * 1000:.1f} ms")
        assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and reply.endswith(b"Hello, World!")
        # A client that has just come outlasts the held ones that keep coming after it.
        with socket.create_connection(("127.0.0.1", 80), timeout=10) as s:
            wait_for(lambda: open_descriptors(d.proc.pid) >= 900, 30, "the band to stay full")
            for _ in range(100):
                socks.append(socket.create_connection(("127.0.0.1", 80), timeout=10))
                if hold != "idle":
                    socks[-1].sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            s.sendall(GET)
            assert read_reply(s).endswith(b"Hello, World!")
        assert_dns_table_answers(network)
        wait_for(lambda: any(r[5] > 0 for r in reports(d)), 20, "the make-room count")
        assert "Accept error" not in d.err.text()
    finally:
        stop.set()
        for s in socks:
            s.close()


@pytest.mark.skipif(SANITIZER, reason="the sanitizer runtime changes the memory figures")
def test_unfinished_heads_stay_within_the_memory_budget(daemon):
    d = daemon(prefix=one_cpu_with(1024))
    idle_kib = settled_rss_kib(d.proc.pid)
    budget_kib = 64 * 1024
    # 600 heads of 900 KB each, none ever ending its line: 527 MiB without a bound.
    chunk = b"a" * (64 * 1024)
    socks = []
    try:
        for _ in range(600):
            s = socket.create_connection(("127.0.0.1", 80), timeout=10)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: ")
            socks.append(s)
        refused = 0
        for _ in range(14):  # 64 KiB more on every connection in turn
            for s in socks:
                try:
                    s.sendall(chunk)
                except OSError:
                    pass  # refused and closed already
        for s in socks:
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        for s in socks:
            data = closed_by_server(s)
            # A refused head's client is still sending when the server closes after its 431, so
            # a reset may overtake the reply.
            assert data in (b"", REFUSED_431), data[:200]
            refused += data == REFUSED_431
        peak_kib = status_kib(d.proc.pid, "VmHWM")
        print(f"idle {idle_kib} KiB, peak {peak_kib} KiB, {refused} replies 431 read")
        assert peak_kib <= (idle_kib + budget_kib) * 1.1, (idle_kib, peak_kib)
        assert refused > 0
    finally:
        for s in socks:
            s.close()
    wait_for(lambda: status_kib(d.proc.pid, "VmRSS") <= idle_kib + 8 * 1024, 30,
             "the memory to be given back")
    wait_for(lambda: sum(r[4] for r in reports(d)) >= refused, 30,
             f"the budget count; stderr: {d.err.text()}")


def test_each_deadline_closes_quietly(daemon):
    d = daemon(divisor=DIVISOR)
    # Idle from the accept, and idle from the end of the last reply.
    with socket.create_connection(("127.0.0.1", 80)) as idle, \
            socket.create_connection(("127.0.0.1", 80)) as after_reply:
        after_reply.sendall(GET)
        assert read_reply(after_reply).endswith(b"Hello, World!")
        started = time.monotonic()
        assert closed_by_server(idle) == b""
        assert closed_by_server(after_reply) == b""
        assert time.monotonic() - started >= 2.5  # not before its 3 s
    # A head that trickles a byte every 0.1 s is cut 1 s after its first byte.
    with socket.create_connection(("127.0.0.1", 80)) as slow:
        stop = threading.Event()

        def trickle():
            for byte in b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 1000:
                if stop.wait(0.1):
                    return
                try:
                    slow.send(bytes([byte]))
                except OSError:
                    return

        threading.Thread(target=trickle, daemon=True).start()
        assert closed_by_server(slow) == b""
        stop.set()
    # A body that stalls after its first bytes is cut once its 1 s are over.
    with socket.create_connection(("127.0.0.1", 80)) as stalled:
        stalled.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                        b"b" * 100)
        assert closed_by_server(stalled) == b""
    # A client that reads none of its replies: the writes stop, and 3 s later the connection
    # ends (seen from the server's count, as reading would let the writes go on).
    with socket.socket() as deaf:
        deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        deaf.connect(("127.0.0.1", 80))
        deaf.setblocking(False)
        try:
            for _ in range(20000):
                deaf.send(GET * 100)
        except BlockingIOError:
            pass
        wait_for(lambda: any(r[3] for r in reports(d, DIVISOR)), 30, "the unread reply's count")
    totals = [sum(r[i] for r in reports(d, DIVISOR)) for i in range(6)]
    assert totals == [2, 1, 1, 1, 0, 0], d.err.text()


def test_clients_that_keep_to_the_deadlines_are_never_cut(daemon):
    d = daemon(divisor=DIVISOR)
    with socket.create_connection(("127.0.0.1", 80)) as s:
        # A keep-alive connection reused within its 3 s idle time, for longer than 3 s in all.
        for _ in range(5):
            time.sleep(1.5)
            s.sendall(GET)
            assert read_reply(s).endswith(b"Hello, World!")
        # A head in one piece after an idle pause, and a body sent at once, take no deadline.
        time.sleep(2)
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" + b"c" * 200000)
        assert read_reply(s).endswith(b"Hello, World!")
    # A body that keeps above 500 B/s for longer than its first second.
    with socket.create_connection(("127.0.0.1", 80)) as s:
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2500\r\n\r\n")
        for _ in range(10):
            time.sleep(0.25)
            s.sendall(b"d" * 250)
        assert read_reply(s).endswith(b"Hello, World!")
    assert reports(d, DIVISOR) == []
