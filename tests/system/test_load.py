"""The daemon under load: floods of random and mutated messages over UDP and TCP, thousands of
upstream lookups in flight, and a TCP client that never reads its replies. After each flood the
daemon is alive and still answers a table name correctly."""

import os
import pathlib
import random
import resource
import socket
import struct
import threading
import time

import dns.message
import dns.rdatatype
import pytest

from check import authoritative_answer
from conftest import (config, lookup_bound, query, settled, settled_rss_kib, status_kib,
                      wait_for)

# Sanitizer builds run many times slower: they get smaller floods with the same shape.
SANITIZER = bool(os.environ.get("YAMLDNS_SANITIZER"))
SCALE = 10 if SANITIZER else 1
TABLE = {"known.test": "10.1.2.3", "*.wild.test": "10.1.2.4"}
RESOLV = "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n"
# Long enough that on a slow 2-core machine the first lookup of a flood is still waiting when
# the last one starts.
IN_FLIGHT_TIMEOUT = 5
RESOLV_IN_FLIGHT = f"nameserver 127.0.0.1\noptions timeout:{IN_FLIGHT_TIMEOUT} attempts:1\n"
HOSTS = "127.0.0.1 localhost\n"
REFUSING_PORT = 5399  # nothing listens here: every upstream try fails at once
SILENT_PORT = 5300


def assert_serving(d, tcp=False):
    assert d.proc.poll() is None, d.err.text()
    for name, address in (("known.test.", "10.1.2.3"), ("x.y.wild.test.", "10.1.2.4")):
        rrset = authoritative_answer(query(name, tcp=tcp, timeout=5), dns.rdatatype.A)
        assert rrset[0].address == address


def tcp_send_queues(port):
    """The bytes waiting to leave each established TCP socket bound to local `port`, from
    /proc/net/tcp*: what its peer has not taken yet."""
    queues = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "01":
                queues.append(int(fields[4].split(":")[0], 16))
    return queues


def udp_receive_queue(port):
    """Bytes waiting in the receive queues of the UDP sockets bound to `port` (/proc/net/udp*)."""
    waiting = 0
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                waiting += int(fields[4].split(":")[1], 16)
    return waiting


VALID = [dns.message.make_query(name, rdtype, use_edns=edns).to_wire()
         for name in ("known.test.", "a.wild.test.", "unknown.test.", "b.known.test.")
         for rdtype in ("A", "NS", "AAAA", "MX", "DS") for edns in (False, 0)]


def valid_query(rng):
    return bytearray(rng.choice(VALID))


def mutated(rng):
    """A valid query damaged in one of the ways a decoder must survive."""
    raw = valid_query(rng)
    kind = rng.randrange(7)
    if kind == 0:  # flip a few bytes anywhere
        for _ in range(rng.randint(1, 4)):
            raw[rng.randrange(len(raw))] = rng.randrange(256)
    elif kind == 1:  # cut short
        raw = raw[:rng.randrange(len(raw))]
    elif kind == 2:  # counts announcing missing sections
        raw[4:12] = struct.pack("!4H", *(rng.choice([0, 1, 2, 3, 0xFFFF]) for _ in range(4)))
    elif kind == 3:  # a compression pointer to itself, or forward past the end
        raw[12:14] = rng.choice([b"\xc0\x0c", b"\xc0\xff", b"\xff\xff"])
    elif kind == 4:  # a reserved label length (64..191)
        raw[12] = rng.randrange(64, 192)
    elif kind == 5:  # junk appended, possibly past 512 bytes
        raw += rng.randbytes(rng.randrange(600))
    else:  # a long run of maximal labels: a name past 255 bytes
        raw[12:-4] = (b"\x3f" + b"a" * 63) * rng.randint(3, 8) + b"\x00"
    return bytes(raw)


def flood_messages(rng, count):
    for i in range(count):
        if i % 2:
            yield mutated(rng)
        else:
            yield rng.randbytes(rng.randrange(601))


@pytest.fixture
def served(start_daemon, etc_files):
    """served(network="udp", prefix=()) -> daemon with the table above; upstream lookups fail at
    once (connection refused) so that mutated queries for unknown names end quickly."""

    def start(network="udp", prefix=()):
        etc_files(resolv_conf=RESOLV, hosts=HOSTS, nsswitch="hosts: files dns\n")
        return start_daemon(config(network=network, type_a=TABLE,
                                   upstream=("127.0.0.1", REFUSING_PORT)),
                            wait_port=53, wait_net=network, prefix=prefix)

    return start


def test_udp_flood_of_random_and_mutated_datagrams(served):
    d = served()
    total = 100_000 // SCALE
    senders = 4
    deadline = time.monotonic() + 60

    def send(seed):
        rng = random.Random(seed)
        socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(4)]
        try:
            for n, raw in enumerate(flood_messages(rng, total // senders)):
                if time.monotonic() > deadline:
                    return
                try:
                    socks[n % len(socks)].sendto(raw, ("127.0.0.1", 53))
                except OSError:  # a full send buffer; the flood goes on
                    pass
                if n % 500 == 499:
                    time.sleep(0.005)  # let the daemon's receive queue drain a little
        finally:
            for s in socks:
                s.close()

    threads = [threading.Thread(target=send, args=(seed,)) for seed in range(senders)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(70)
    assert time.monotonic() < deadline
    # The socket's large receive buffer holds much of the flood; a slow (sanitizer) build may
    # take a while to work through it before a new query's turn comes.
    wait_for(lambda: udp_receive_queue(53) == 0, 120, "the flood read from the socket")
    assert_serving(d)


def test_tcp_flood_of_framed_random_and_mutated_messages(served):
    d = served("tcp")
    total = 20_000 // SCALE
    per_connection = 100  # below the 128-message limit of a connection
    senders = 4
    deadline = time.monotonic() + 60
    closed_by_server = []

    def send(seed):
        rng = random.Random(seed)
        messages = list(flood_messages(rng, total // senders))
        for start in range(0, len(messages), per_connection):
            if time.monotonic() > deadline:
                return
            batch = messages[start:start + per_connection]
            frames = b"".join(struct.pack("!H", len(m)) + m for m in batch)
            if rng.random() < 0.2:  # a frame cut short at the end of the stream
                frames += b"\x01\x00" + b"\x00" * rng.randrange(255)
            try:
                with socket.create_connection(("127.0.0.1", 53), timeout=10) as s:
                    s.sendall(frames)
                    s.shutdown(socket.SHUT_WR)
                    # Drain the replies so the server never blocks on us; it closes the
                    # connection once our stream ends.
                    while s.recv(65536):
                        pass
                    closed_by_server.append(1)
            except OSError:
                pass  # a reset after a partly read stream is fine

    threads = [threading.Thread(target=send, args=(seed + 100,)) for seed in range(senders)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(70)
    assert time.monotonic() < deadline
    assert closed_by_server  # the streams were read to their end and the server hung up
    assert_serving(d, tcp=True)


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def lookup_flood(d, label, lookups):
    """Sends `lookups` queries for unknown names, paced so that the kernel drops none and all are
    in flight at once (each waits its whole try on the silent upstream); gives the peak
    descriptor count."""
    queries = [dns.message.make_query(f"flood{i}.{label}.test.", "A", use_edns=False).to_wire()
               for i in range(lookups)]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        for i, raw in enumerate(queries):
            client.sendto(raw, ("127.0.0.1", 53))
            if i % 25 == 24:
                # A sanitizer build takes queries in several times slower.
                time.sleep(0.004 * SCALE)
        # All were sent before the first try ended: no lookup of the flood has its line yet.
        assert not [l for l in d.out.lines() if f".{label}.test on " in l], \
            "the first lookups ended before the last began"
    # A slow machine may still be taking queued queries in: sample for a while.
    peak, until = 0, time.monotonic() + IN_FLIGHT_TIMEOUT / 2
    while time.monotonic() < until and peak < 2 * lookups:
        peak = max(peak, open_descriptors(d.proc.pid))
        time.sleep(0.05)
    return peak


@pytest.fixture
def silent_upstream_daemon(start_daemon, etc_files):
    """A daemon whose upstream is a bound socket that is never read: it swallows every query in
    silence, so each lookup waits its whole try."""
    etc_files(resolv_conf=RESOLV_IN_FLIGHT, hosts=HOSTS, nsswitch="hosts: files dns\n")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
        silent.bind(("127.0.0.1", SILENT_PORT))
        d = start_daemon(config(type_a=TABLE, upstream=("127.0.0.1", SILENT_PORT)), wait_port=53)
        assert_serving(d)
        yield d


def test_thousands_of_lookups_in_flight_keep_memory_bounded(silent_upstream_daemon):
    d = silent_upstream_daemon
    base_rss = status_kib(d.proc.pid, "VmRSS")
    # Once every worker's loop is up: under a sanitizer the last ones come after DNS answers.
    base_fds = settled(lambda: open_descriptors(d.proc.pid), "open descriptors")
    # As many as the bound on lookups in flight lets wait at once, up to 5,000.
    bound = lookup_bound(resource.getrlimit(resource.RLIMIT_NOFILE)[1],
                         len(os.sched_getaffinity(d.proc.pid)))
    lookups = min(5_000 // SCALE, bound)
    growth = []
    for flood in ("one", "two"):
        peak_fds = lookup_flood(d, flood, lookups)
        # Every lookup in flight holds one socket per query type (A and AAAA at once).
        assert peak_fds - base_fds >= 2 * lookups * 0.95

        # Table names are answered while all those lookups wait on the upstream, each within its
        # own wait.
        for _ in range(100 // SCALE):
            assert_serving(d)

        # Then every lookup times out after its one try and prints its line.
        def failed():
            return [l for l in d.out.lines() if l.startswith("lookup flood") and
                    f".{flood}.test on " in l]
        wait_for(lambda: len(failed()) >= lookups, 30, "every lookup's failure line")
        assert len(failed()) == lookups
        assert all(l.endswith(f"->127.0.0.1:{SILENT_PORT}: i/o timeout") for l in failed())
        # What stays is at most the readiness set of each worker that forwarded.
        workers = len(os.sched_getaffinity(d.proc.pid))
        # A generous guard: under a sanitizer on a busy machine the closes trail the lines.
        wait_for(lambda: open_descriptors(d.proc.pid) <= base_fds + 2 + workers, 60,
                 f"sockets closed ({open_descriptors(d.proc.pid)} open as the wait began, "
                 f"{base_fds} at rest)")
        growth.append(status_kib(d.proc.pid, "VmHWM") - base_rss)
    assert_serving(d)

    # A lookup in flight holds the coroutine frames of its datagram task, of the lookup
    # and of its A and AAAA queries, with their timers, deadline races and two sockets:
    # about 21 KiB in a release build (the kernel's socket buffers are not
    # in the process's RSS). Bound: 32 KiB a lookup, 160 MiB for 5,000. The second flood
    # must mostly reuse what the first freed: a leak of even 8 KiB a lookup would add
    # 40 MiB there, more than half the first flood's growth. (Sanitizer builds keep freed
    # memory in quarantine and shadow it, so their RSS says nothing here.)
    if not SANITIZER:
        assert growth[0] < lookups * 32, f"RSS grew by {growth[0]} KiB"
        assert growth[1] < growth[0] * 1.5, f"RSS grew by {growth} KiB over two floods"


@pytest.fixture
def small_tcp_send_buffers():
    """Caps TCP send buffers in this test's network namespace at 4 KiB, so that a reply that the
    peer does not read makes the server's write wait instead of filling megabytes of buffer."""
    path = pathlib.Path("/proc/sys/net/ipv4/tcp_wmem")
    saved = path.read_text()
    path.write_text("4096 4096 4096")
    yield
    path.write_text(saved)


def test_reader_that_never_reads_holds_up_only_its_own_connection(served,
                                                                   small_tcp_send_buffers):
    d = served("tcp")
    # A long question makes each reply about 440 bytes.
    long_name = ".".join(["a" * 63] * 3) + ".known.test."
    raw = dns.message.make_query(long_name, "NS", use_edns=False).to_wire()
    slow = []
    try:
        for _ in range(10):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            s.connect(("127.0.0.1", 53))
            s.sendall((struct.pack("!H", len(raw)) + raw) * 128)
            slow.append(s)
        # Their replies fill the buffers, and the server waits to write on each of them...
        wait_for(lambda: len([q for q in tcp_send_queues(53) if q > 0]) >= 10, 20,
                 "replies waiting on every slow connection")
        answered = len([l for l in d.out.lines() if l.endswith(long_name[:-1])])
        assert answered < 10 * 128
        # ...while every other connection is served as usual, each query within its own wait.
        for _ in range(100 // SCALE):
            assert_serving(d, tcp=True)
    finally:
        for s in slow:
            s.close()
    assert_serving(d, tcp=True)


def test_memory_goes_back_after_a_flood_of_lookups(silent_upstream_daemon):
    d = silent_upstream_daemon
    idle_rss = None if SANITIZER else settled_rss_kib(d.proc.pid)
    lookups = 10_000 // SCALE
    # Those past the bound on lookups in flight are answered SERVFAIL at once.
    waiting = min(lookups, lookup_bound(resource.getrlimit(resource.RLIMIT_NOFILE)[1],
                                        len(os.sched_getaffinity(d.proc.pid))))
    lookup_flood(d, "after", lookups)
    wait_for(lambda: len([l for l in d.out.lines() if ".after.test on " in l]) >= waiting,
             30, "every waiting lookup's failure line")
    # Once the flood has ended, RSS goes back within twice the idle RSS or 16 MiB, whichever is
    # larger (how soon is measured in bench/). Sanitizer builds keep freed memory in quarantine.
    if not SANITIZER:
        bound = max(2 * idle_rss, 16 * 1024)
        peak = status_kib(d.proc.pid, "VmHWM")
        # Each waiting lookup holds about 3 KiB; the descriptor limit lets thousands wait.
        assert peak - idle_rss > waiting, f"the flood should have raised RSS by {waiting} KiB"
        wait_for(lambda: status_kib(d.proc.pid, "VmRSS") <= bound, 30, "RSS to go back")
    assert_serving(d)


def test_memory_goes_back_after_a_flood_of_tcp_connections(served):
    d = served("tcp")
    idle_rss = None if SANITIZER else settled_rss_kib(d.proc.pid)
    q = dns.message.make_query("known.test.", "A")
    held = []
    try:
        # Each connection asks once and stays open, answered, while the others arrive.
        for _ in range(5000 // SCALE):
            s = socket.create_connection(("127.0.0.1", 53), timeout=5)
            held.append(s)
            dns.query.send_tcp(s, q)
        for s in held:
            reply, _ = dns.query.receive_tcp(s, time.time() + 5)
            assert reply.answer[0][0].address == "10.1.2.3"
    finally:
        for s in held:
            s.close()
    # Once the flood has ended, RSS goes back within twice the idle RSS or 16 MiB, whichever is
    # larger (how soon is measured in bench/). Sanitizer builds keep freed memory in quarantine.
    if not SANITIZER:
        bound = max(2 * idle_rss, 16 * 1024)
        peak = status_kib(d.proc.pid, "VmHWM")
        assert peak > 1.5 * bound, f"the flood should have raised RSS well past {bound} KiB"
        wait_for(lambda: status_kib(d.proc.pid, "VmRSS") <= bound, 30, "RSS to go back")
    assert_serving(d, tcp=True)
