"""Faults around the daemon: upstreams that are silent, answer garbage or the wrong ID, or are
unreachable; a descriptor limit reached by lookups, by idle DNS connections and by idle HTTP
connections. Table names keep answering throughout, and the process survives."""

import os
import re
import selectors
import socket
import struct
import threading
import time

import dns.message
import dns.rdatatype
import pytest

from check import authoritative_answer
from conftest import config, lookup_bound, query, wait_for

SANITIZER = bool(os.environ.get("YAMLDNS_SANITIZER"))
TABLE = {"known.test": "10.1.2.3"}
HOSTS = "127.0.0.1 localhost\n"
UPSTREAM_PORT = 5300
LOOKUPS = 200
# UBSan's dynamic type check probes memory through a pipe and, with no descriptor left, reports
# every object it cannot probe as having an invalid vptr and ends the process: descriptor
# exhaustion cannot be tested under the sanitizers.
needs_spare_descriptors = pytest.mark.skipif(
    SANITIZER, reason="the sanitizer runtime needs descriptors of its own")


def descriptor_limit(count):
    """A prefix that runs the daemon with `count` descriptors on one CPU. The daemon keeps
    descriptors of its own for every CPU's workers, so the one CPU keeps the budget these tests
    count on the same on a machine of any size."""
    cpu = min(os.sched_getaffinity(0))
    return ["taskset", "-c", str(cpu), "prlimit", f"--nofile={count}", "--"]


def assert_serving(d, tcp=False):
    assert d.proc.poll() is None, d.err.text()
    rrset = authoritative_answer(query("known.test.", tcp=tcp, timeout=5), dns.rdatatype.A)
    assert rrset[0].address == "10.1.2.3"


def send_lookups(names):
    """Sends one A query per name without waiting; the caller keeps the socket open."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    for i, name in enumerate(names):
        s.sendto(dns.message.make_query(name, "A", use_edns=False).to_wire(), ("127.0.0.1", 53))
        if i % 25 == 24:
            time.sleep(0.004)  # paced, so that the kernel drops none of them
    return s


def lookup_lines(d, label):
    return [l for l in d.out.lines() if l.startswith(f"lookup {label}")]


@pytest.fixture
def setup(start_daemon, etc_files):
    def make(timeout=2, prefix=(), network="udp", upstream_port=UPSTREAM_PORT):
        etc_files(resolv_conf=f"nameserver 127.0.0.1\noptions timeout:{timeout} attempts:1\n",
                  hosts=HOSTS, nsswitch="hosts: files dns\n")
        return start_daemon(config(network=network, type_a=TABLE,
                                   upstream=("127.0.0.1", upstream_port)),
                            wait_port=53, wait_net=network, prefix=prefix)

    return make


def garbage(q, raw):
    return [os.urandom(n) for n in (0, 5, 12, 40, 300)]


def wrong_id(q, raw):
    r = dns.message.make_response(q)
    r.id = (q.id + 1) & 0xFFFF
    return [r.to_wire()]


def junk_answers(q, raw):
    """The right ID and question, then an answer whose record header is cut short."""
    end = 12
    while raw[end]:
        end += raw[end] + 1
    question = raw[12:end + 5]
    header = raw[:2] + struct.pack("!5H", 0x8180, 1, 1, 0, 0)
    return [header + question + b"\xc0\x0c\x00\x01\x00\x01\x00\x00"]


# (upstream behaviour, pattern of every failure line's reason after the name and entry)
TIMEOUT = r"read udp 127\.0\.0\.1:\d+->127\.0\.0\.1:5300: i/o timeout"
FAULTS = {
    "silent": (lambda q, raw: [], TIMEOUT),
    "garbage": (garbage, TIMEOUT),
    "wrong_id": (wrong_id, TIMEOUT),
    "junk_answers": (junk_answers, r"cannot unmarshal DNS message"),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_upstream_fault_fails_lookups_while_table_names_answer(setup, upstream, fault):
    respond, reason = FAULTS[fault]
    up = upstream(port=UPSTREAM_PORT)
    up.respond = respond
    # A fault answered at once gets a try far longer than the wait for its lines: a try that
    # waited for its deadline instead of ending on the reply it read fails the wait.
    d = setup(timeout=2 if reason == TIMEOUT else 30)
    started = time.monotonic()
    client = send_lookups([f"{fault}{i}.unknown.test." for i in range(LOOKUPS)])
    try:
        # 200 table queries while 200 lookups wait on the upstream: each answered within its own
        # wait, which a worker held by a lookup's 2-second try would pass.
        for _ in range(LOOKUPS):
            assert_serving(d)
        wait_for(lambda: len(lookup_lines(d, fault)) >= LOOKUPS, 15, "every failure line")
        lines = lookup_lines(d, fault)
        assert len(lines) == LOOKUPS
        for line in lines:
            assert re.fullmatch(rf"lookup {fault}\d+\.unknown\.test on 127\.0\.0\.1:53: {reason}",
                                line), line
        # The timeouts take their full try.
        if reason == TIMEOUT:
            assert time.monotonic() - started > 1.9
    finally:
        client.close()
    assert_serving(d)


def test_unreachable_upstream_fails_each_lookup_at_once(setup):
    # Nothing listens there: port unreachable. The lines must come long before the 30-second
    # try would end.
    d = setup(timeout=30, upstream_port=5399)
    client = send_lookups([f"refused{i}.unknown.test." for i in range(LOOKUPS)])
    try:
        wait_for(lambda: len(lookup_lines(d, "refused")) >= LOOKUPS, 15, "every failure line")
        for line in lookup_lines(d, "refused"):
            assert re.fullmatch(r"lookup refused\d+\.unknown\.test on 127\.0\.0\.1:53: read udp "
                                r"127\.0\.0\.1:\d+->127\.0\.0\.1:5399: read: connection refused", line)
    finally:
        client.close()
    assert_serving(d)


def test_lookups_past_their_bound_get_servfail_before_descriptors_run_out(setup):
    # A bound socket that is never read: every try waits its full 2 seconds.
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", UPSTREAM_PORT))
    d = setup(prefix=descriptor_limit(256))
    try:
        # A quarter of the 256 - 80 descriptors below the DNS band on one CPU: 44 lookups of
        # two sockets each wait; the other names are answered SERVFAIL at once, and no lookup
        # runs out of descriptors.
        bound = lookup_bound(256, 1)
        client = send_lookups([f"limit{i}.unknown.test." for i in range(400)])
        assert_serving(d)  # answering a table name needs no descriptor
        wait_for(lambda: len([l for l in d.out.lines() if "  =>  limit" in l]) >= 400, 15,
                 "every answer's console line")
        wait_for(lambda: len(lookup_lines(d, "limit")) >= bound, 15, "the waiting lookups' lines")
        lines = lookup_lines(d, "limit")
        assert len(lines) == bound
        for line in lines:
            assert re.fullmatch(r"lookup limit\d+\.unknown\.test on 127\.0\.0\.1:53: " + TIMEOUT,
                                line), line
        assert "too many open files" not in d.out.text()
        client.close()
        # Once the tries have ended their places are free for new lookups.
        client = send_lookups(["again.unknown.test."])
        wait_for(lambda: lookup_lines(d, "again"), 5, "the next lookup's line")
        assert re.search(TIMEOUT + "$", lookup_lines(d, "again")[0])
        client.close()
        assert_serving(d)
    finally:
        silent.close()


def wait_closed(socks, timeout):
    """Waits until the peer has closed every socket; gives the monotonic time of each close."""
    closed = {}
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    while len(closed) < len(socks) and time.monotonic() < deadline:
        for key, _ in sel.select(0.2):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            assert data == b"", "an idle connection got data"
            closed[key.fileobj] = time.monotonic()
            sel.unregister(key.fileobj)
    sel.close()
    return closed


@needs_spare_descriptors
def test_idle_dns_connections_past_the_descriptor_limit_close_after_two_seconds(setup):
    d = setup(network="tcp", prefix=descriptor_limit(512))
    count = 1500
    started = time.monotonic()
    socks = [socket.create_connection(("127.0.0.1", 53), timeout=5) for _ in range(count)]
    try:
        # About 500 fit at a time (the daemon holds 14 on one CPU); the rest wait in the listen queue until descriptors free up,
        # and every connection gets its own 2 seconds for the first message.
        closed = wait_closed(socks, 30)
        assert len(closed) == count
        assert min(closed.values()) - started > 1.8
        assert max(closed.values()) - started > 4  # the later ones had to wait for the limit
        assert_serving(d, tcp=True)
    finally:
        for s in socks:
            s.close()


def greet(s):
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    s.settimeout(5)
    reply = b""
    while not reply.endswith(b"Hello, World!"):
        chunk = s.recv(4096)
        assert chunk, reply
        reply += chunk
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


@needs_spare_descriptors
def test_idle_http_connections_stop_short_of_the_descriptors_lookups_need(setup, upstream):
    up = upstream(port=UPSTREAM_PORT)
    up.table = {f"far{i}.test.": [f"10.9.0.{i}"] for i in range(40)}
    d = setup(prefix=descriptor_limit(512))
    socks = [socket.create_connection(("127.0.0.1", 80), timeout=5) for _ in range(700)]
    try:
        # HTTP takes descriptors until the next one would come from the band kept for DNS (80
        # on one CPU); from then on each new connection closes the one waiting longest.
        wait_for(lambda: open_descriptors(d.proc.pid) >= 400, 15, "HTTP to hold its share")
        wait_for(lambda: socks[0].recv(1) == b"", 15, "the oldest connection to be closed")
        held = open_descriptors(d.proc.pid)
        assert 400 <= held <= 512 - 80 + 2, held
        assert "Accept error" not in d.err.text()
        greet(socks[-1])  # the connections it holds still work
        assert_serving(d)
        # Upstream lookups still get their sockets: every name is resolved.
        for i in range(40):
            reply = query(f"far{i}.test.", timeout=5)
            assert [r.address for r in reply.answer[0]] == [f"10.9.0.{i}"], reply

        # Closing connections frees descriptors; new ones are accepted and served.
        for s in socks[:300]:
            s.close()
        del socks[:300]
        greet(socks[-1])
        with socket.create_connection(("127.0.0.1", 80), timeout=5) as s:
            greet(s)
        assert d.proc.poll() is None
    finally:
        for s in socks:
            s.close()
