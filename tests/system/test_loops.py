"""Forwarding loops and floods: an upstream that is the daemon itself, a query that is one of the
daemon's own exchanges come back, two daemons that are each other's upstream, and lookups held
at their bound by a silent upstream. Each ends at once with SERVFAIL, and the table, the HTTP
greeting and the process's figures stay as they were."""

import os
import pathlib
import re
import socket
import subprocess
import threading
import time
import urllib.request

import dns.exception
import dns.flags
import dns.message
import dns.query
import dns.rcode
import dns.rdatatype
import pytest

from check import authoritative_answer
from conftest import BIN, config, listening, lookup_bound, query, raw_udp, wait_for

CHECKCONF = os.environ.get(
    "YAMLDNS_CHECKCONF", str(pathlib.Path(BIN).parent / "checkconf/yamldns-checkconf"))
SANITIZER = bool(os.environ.get("YAMLDNS_SANITIZER"))
TABLE = {"known.test": "10.1.2.3"}
HOSTS = "127.0.0.1 localhost\n"
NSSWITCH = "hosts: files dns\n"
LINK = "10.53.0.1"  # this namespace's address on a veth pair
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
SELF_LINE = ("alternate_resolver {shown} is this server itself (an address of this host, the DNS "
             "port over UDP): names not in records.type_a get SERVFAIL, nothing is forwarded")


def udp_out():
    """Datagrams sent over UDP in this namespace so far, IPv4 and IPv6."""
    snmp = pathlib.Path("/proc/net/snmp").read_text().splitlines()
    names, values = [l.split() for l in snmp if l.startswith("Udp:")]
    sent = int(values[names.index("OutDatagrams")])
    for line in pathlib.Path("/proc/net/snmp6").read_text().splitlines():
        if line.startswith("Udp6OutDatagrams"):
            sent += int(line.split()[1])
    return sent


def cpu_ticks(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def rss_kib(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmRSS:\s+(\d+) kB", status, re.M).group(1))


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_cpu_still(pid, what):
    """Waits until the process's CPU time stays the same over a tenth of a second: a storm never
    lets it."""
    last = [cpu_ticks(pid)]

    def still():
        time.sleep(0.1)
        now = cpu_ticks(pid)
        same, last[0] = now == last[0], now
        return same

    wait_for(still, 15, what)


def assert_servfail(reply, name):
    assert reply.rcode() == dns.rcode.SERVFAIL, reply
    assert not reply.flags & dns.flags.AA and reply.flags & dns.flags.QR
    assert reply.answer == [] and reply.authority == []
    assert reply.question[0].name.to_text() == name


def assert_serving(host="127.0.0.1", tcp=False):
    rrset = authoritative_answer(query("known.test.", host=host, tcp=tcp, timeout=5),
                                 dns.rdatatype.A)
    assert rrset[0].address == "10.1.2.3"


def greet(host="127.0.0.1"):
    with socket.create_connection((host, 80), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and reply.endswith(b"Hello, World!"), reply


MONITOR = "127.0.0.1:9153"
WITH_MONITOR = f'monitor:\n  listen: "{MONITOR}"\n'


def upstream_failures(reason):
    """The monitor's count of upstream failures for `reason`."""
    with urllib.request.urlopen(f"http://{MONITOR}/metrics", timeout=5) as reply:
        text = reply.read().decode()
    found = re.search(r'^yamldns_upstream_failures_total\{reason="%s"\} (\d+)' % reason, text, re.M)
    assert found, text
    return int(found.group(1))


def checkconf_lines(workdir):
    result = subprocess.run([CHECKCONF, "-q"], cwd=workdir, capture_output=True, text=True,
                            timeout=10)
    return result.stderr.splitlines()


def answer_lines(d, name):
    return [l for l in d.out.lines() if l.endswith(f"  =>  {name}")]


@pytest.fixture
def link():
    """This namespace's address LINK on one end of a veth pair (both ends up)."""
    made = subprocess.run(["ip", "link", "add", "lp0", "type", "veth", "peer", "name", "lp1"],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no veth pair here: {made.stderr.strip()}")
    for command in (["ip", "addr", "add", f"{LINK}/24", "dev", "lp0"],
                    ["ip", "link", "set", "lp0", "up"], ["ip", "link", "set", "lp1", "up"]):
        subprocess.run(command, check=True)
    yield LINK
    subprocess.run(["ip", "link", "del", "lp0"], check=False)


@pytest.fixture
def resolver_files(etc_files):
    etc_files(resolv_conf="nameserver 127.0.0.1\noptions timeout:2 attempts:1\n", hosts=HOSTS,
              nsswitch=NSSWITCH)


# (upstream as written: None leaves the ip out, its text as the lines show it)
SELF_UPSTREAMS = {
    "ip left out": (None, ":53 (the local host)"),
    "loopback": ("127.0.0.1", "127.0.0.1:53"),
    "IPv6 loopback": ("[::1]", "[::1]:53"),
    "interface address": (LINK, f"{LINK}:53"),
}


@pytest.mark.parametrize("case", SELF_UPSTREAMS)
def test_upstream_that_is_this_server_gets_servfail_without_a_datagram(
        start_daemon, resolver_files, link, case):
    ip, shown = SELF_UPSTREAMS[case]
    upstream = f'  ip: "{ip}"\n' if ip else ""
    text = (config(type_a=TABLE) + "alternate_resolver:\n" + upstream + "  port: 53\n" +
            WITH_MONITOR)
    # On one CPU, so that the daemon's own descriptors are as few on a machine of any size.
    d = start_daemon(text, wait_port=53, prefix=["taskset", "-c", str(min(os.sched_getaffinity(0)))])
    assert_serving()
    greet()
    wait_for(lambda: listening(9153, "tcp"), 10, "the monitor")
    d.wait_stderr(STAMP + re.escape(SELF_LINE.format(shown=shown)) + "\n")
    # The start line once, before HTTP's.
    assert d.err.text().count("is this server itself") == 1
    fds = open_descriptors(d.proc.pid)

    sent = udp_out()
    reply = query("unknown.test.")
    # The query and its reply: nothing went upstream.
    assert udp_out() - sent == 2
    assert_servfail(reply, "unknown.test.")
    wait_for(lambda: answer_lines(d, "unknown.test"), 5, "the answer's console line")
    assert len(answer_lines(d, "unknown.test")) == 1
    assert not [l for l in d.out.lines() if l.startswith("lookup ")]
    assert (upstream_failures("loop"), upstream_failures("limit")) == (1, 0)
    wait_cpu_still(d.proc.pid, "CPU time to stop growing")
    assert open_descriptors(d.proc.pid) <= fds < 100
    greet()
    assert_serving()

    [warning] = checkconf_lines(d.workdir)
    assert warning == "dns.yml:6:1: warning: " + SELF_LINE.format(shown=shown)


# Listeners that no UDP datagram of an exchange reaches, and upstreams elsewhere: forwarded.
NOT_SELF = {
    "tcp listener": ("tcp", ("127.0.0.1", 53)),
    "another port": ("udp", ("127.0.0.1", 5300)),
    "udp6 listener, IPv4 upstream": ("udp6", ("127.0.0.1", 53)),
}


@pytest.mark.parametrize("case", NOT_SELF)
def test_upstream_on_another_listener_is_asked(start_daemon, resolver_files, upstream, case):
    network, (host, port) = NOT_SELF[case]
    up = upstream(port=5300) if port == 5300 else None
    if up:
        up.table = {"far.test.": ["10.9.9.9"]}
    d = start_daemon(config(network=network, type_a=TABLE, upstream=(host, port)), wait_port=53,
                     wait_net=network[:3])
    message = dns.message.make_query("far.test.", "A")
    host = "::1" if network == "udp6" else "127.0.0.1"
    if up:
        reply = dns.query.udp(message, host, port=53, timeout=5)
        assert [r.address for r in reply.answer[0]] == ["10.9.9.9"]
    else:
        # What the failed lookup's reply carries is not this test's: it is sent, not read.
        if network == "tcp":
            with socket.create_connection((host, 53), timeout=5) as s:
                wire = message.to_wire()
                s.sendall(len(wire).to_bytes(2, "big") + wire)
        else:
            raw_udp(message.to_wire(), host=host)
        # Asked, and nothing listens there over UDP.
        wait_for(lambda: [l for l in d.out.lines() if l.startswith("lookup far.test")], 5,
                 "the lookup's failure line")
    assert "is this server itself" not in d.err.text()
    assert checkconf_lines(d.workdir) == []


@pytest.fixture
def port_forward(link):
    """192.0.2.53:53 forwarded (DNAT, for this host's own datagrams) to LINK:53."""
    subprocess.run(["ip", "route", "add", "192.0.2.0/24", "dev", "lp0"], check=True)
    rules = ("add table ip loopfwd\n"
             "add chain ip loopfwd output { type nat hook output priority -100 ; }\n"
             f"add rule ip loopfwd output ip daddr 192.0.2.53 udp dport 53 dnat to {LINK}:53\n")
    made = subprocess.run(["nft", "-f", "-"], input=rules, capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no nftables NAT here: {made.stderr.strip()}")
    yield "192.0.2.53"
    subprocess.run(["nft", "delete", "table", "ip", "loopfwd"], check=False)


def test_query_from_our_own_exchange_is_not_forwarded(start_daemon, resolver_files, port_forward):
    d = start_daemon(config(type_a=TABLE, upstream=(port_forward, 53)), wait_port=53)
    assert_serving()
    assert "is this server itself" not in d.err.text()  # the start sees another host
    assert checkconf_lines(d.workdir) == []
    fds = open_descriptors(d.proc.pid)
    sent = udp_out()
    reply = query("unknown.test.", timeout=5)
    # The client's query, the A and AAAA exchanges, the SERVFAIL each of them got back, and
    # the reply: each exchange came back once and went no further.
    assert udp_out() - sent == 6
    assert_servfail(reply, "unknown.test.")  # the upstream's answers could not be used
    wait_for(lambda: len(answer_lines(d, "unknown.test")) == 3, 5, "three console lines")
    d.wait_stderr(STAMP + r"a query came from this server's own upstream lookup \(" +
                  re.escape(LINK) + r":\d+\), a forwarding loop: answered SERVFAIL, not "
                  r"forwarded\n")
    assert d.err.text().count("forwarding loop") == 1  # at most once every 10 s
    wait_cpu_still(d.proc.pid, "CPU time to stop growing")
    # Beside those, the exchange ring (or readiness set) the lookup made.
    wait_for(lambda: open_descriptors(d.proc.pid) <= fds + 1, 10, "the exchange sockets closed")
    assert_serving()


class Flood:
    """Sends one A query for each of `names` from one socket and collects the replies."""

    def __init__(self, names):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.sock.settimeout(0.2)
        self.replies = {}  # name -> reply message
        self._lock = threading.Lock()
        self._running = True
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()
        for i, name in enumerate(names):
            self.sock.sendto(dns.message.make_query(name, "A", use_edns=False).to_wire(),
                             ("127.0.0.1", 53))
            if i % 25 == 24:
                time.sleep(0.004)  # paced, so that the kernel drops none of them

    def _collect(self):
        while self._running:
            try:
                raw = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            # A failed lookup's reply may carry an A record without data, which the full read
            # refuses: the name is read from the question alone.
            name = dns.message.from_wire(raw, question_only=True).question[0].name.to_text()
            with self._lock:
                self.replies[name] = raw

    def taken(self):
        with self._lock:
            return dict(self.replies)

    def close(self):
        self._running = False
        self._thread.join(2)
        self.sock.close()


def test_lookups_past_their_bound_get_servfail_while_the_rest_stays_alive(
        start_daemon, etc_files, upstream):
    etc_files(resolv_conf="nameserver 127.0.0.1\noptions timeout:3 attempts:1\n", hosts=HOSTS,
              nsswitch=NSSWITCH)
    silent = upstream(port=5300)
    silent.respond = lambda q, raw: []
    cpu = min(os.sched_getaffinity(0))
    d = start_daemon(config(type_a=TABLE, upstream=("127.0.0.1", 5300), extra=WITH_MONITOR),
                     wait_port=53,
                     prefix=["taskset", "-c", str(cpu), "prlimit", "--nofile=512", "--"])
    wait_for(lambda: listening(9153, "tcp"), 10, "the monitor")
    assert_serving()
    greet()
    idle_fds = open_descriptors(d.proc.pid)
    idle_rss = rss_kib(d.proc.pid)

    count = 400
    names = [f"flood{i}.unknown.test." for i in range(count)]
    flood = Flood(names)
    try:
        # A quarter of the 512 - 80 descriptors below the DNS band on one CPU.
        bound = lookup_bound(512, 1)
        d.wait_stderr(STAMP + re.escape(
            f"upstream lookups in flight at their bound of {bound}: names not in records.type_a "
            "get SERVFAIL (the bound grows with the descriptor limit)") + "\n")
        # Every name past the bound is answered before any lookup in flight ends.
        wait_for(lambda: len(flood.taken()) >= count - bound, 10, "the refused names' replies")
        refused = flood.taken()
        assert len(refused) == count - bound
        for name, raw in refused.items():
            assert_servfail(dns.message.from_wire(raw), name)
        wait_for(lambda: len(silent.received) == 2 * bound, 5, "the admitted lookups' queries")
        asked = {m.question[0].name.to_text() for m in silent.queries()}
        assert len(asked) == bound and not asked & set(refused)
        assert (upstream_failures("limit"), upstream_failures("loop")) == (count - bound, 0)

        # The table and the greeting answer while the lookups wait.
        times = []
        for _ in range(200):
            started = time.perf_counter()
            assert_serving()
            times.append(time.perf_counter() - started)
        times.sort()
        print(f"table answers while {bound} lookups wait: p50 {times[100] * 1e3:.3f} ms, "
              f"p99 {times[197] * 1e3:.3f} ms")
        greet()
        assert open_descriptors(d.proc.pid) < 512 - 80

        # The lookups in flight end with their try; every name has its reply, and the places
        # are free again for the next name.
        wait_for(lambda: len(flood.taken()) == count, 15, "every reply")
        # Beside the idle ones, the exchange ring (or readiness set) the first lookup made.
        wait_for(lambda: open_descriptors(d.proc.pid) <= idle_fds + 1, 10, "the idle descriptors")
        # The memory a few hundred lookups took goes back with them (the sanitizers keep
        # freed memory in quarantine).
        print(f"RSS idle {idle_rss} KiB, after the flood {rss_kib(d.proc.pid)} KiB")
        if not SANITIZER:
            wait_for(lambda: rss_kib(d.proc.pid) <= idle_rss + 2048, 10, "the idle RSS")
        assert d.err.text().count("at their bound") == 1
        raw_udp(dns.message.make_query("again.unknown.test.", "A").to_wire(), timeout=5)
        assert len(silent.received) == 2 * bound + 2
    finally:
        flood.close()
    assert len(answer_lines(d, "again.unknown.test")) == 1
    assert_serving()


@pytest.fixture
def peer_namespace():
    """A second network namespace joined to this one by a veth pair: 10.77.0.1 and 10.77.0.3
    here, 10.77.0.2 there; gives the command prefix that runs a program there."""
    made = subprocess.run(["ip", "netns", "add", "looppeer"], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no second namespace here: {made.stderr.strip()}")
    try:
        peer = ["ip", "netns", "exec", "looppeer"]
        for command in (
                ["ip", "link", "add", "lv0", "type", "veth", "peer", "name", "lv1", "netns",
                 "looppeer"],
                ["ip", "addr", "add", "10.77.0.1/24", "dev", "lv0"],
                ["ip", "addr", "add", "10.77.0.3/24", "dev", "lv0"],
                ["ip", "link", "set", "lv0", "up"],
                peer + ["ip", "link", "set", "lo", "up"],
                peer + ["ip", "addr", "add", "10.77.0.2/24", "dev", "lv1"],
                peer + ["ip", "link", "set", "lv1", "up"]):
            made = subprocess.run(command, capture_output=True, text=True)
            if made.returncode != 0:
                pytest.skip(f"{' '.join(command)}: {made.stderr.strip()}")
        yield peer
    finally:
        subprocess.run(["ip", "netns", "del", "looppeer"], check=False)


def test_two_daemons_that_forward_to_each_other_end_the_loop(
        start_daemon, resolver_files, peer_namespace):
    here = start_daemon(config(type_a=TABLE, upstream=("10.77.0.2", 53)), wait_port=53)
    there = start_daemon(config(type_a=TABLE, upstream=("10.77.0.1", 53)), wait_port=None,
                         http=False, prefix=peer_namespace)
    # The other daemon answers DNS and HTTP over the link once it is up: its idle descriptors
    # are counted after both.
    def there_up():
        try:
            assert_serving(host="10.77.0.2")
            greet(host="10.77.0.2")
            return True
        except (OSError, dns.exception.Timeout):
            return False
    wait_for(there_up, 10, "the other daemon")
    greet()
    assert_serving()
    fds = (open_descriptors(here.proc.pid), open_descriptors(there.proc.pid))

    # A client of each, on an address of its own: 10.77.0.1 is the other daemon's upstream.
    for name, host in (("one.unknown.test.", "127.0.0.1"), ("two.unknown.test.", "10.77.0.2")):
        reply = dns.query.udp(dns.message.make_query(name, "A"), host, port=53, timeout=5,
                              source="10.77.0.3" if host == "10.77.0.2" else None)
        assert_servfail(reply, name)
    # Each daemon refused the other's exchanges for the name it had been asked.
    for daemon, other in ((here, "10.77.0.2"), (there, "10.77.0.1")):
        daemon.wait_stderr(STAMP + re.escape(
            f"a query came from the upstream resolver {other} for a name it is asked for, a "
            "forwarding loop: answered SERVFAIL, not forwarded") + "\n")
    for daemon, before in zip((here, there), fds):
        wait_cpu_still(daemon.proc.pid, "CPU time to stop growing")
        wait_for(lambda: open_descriptors(daemon.proc.pid) <= before + 1, 10, "idle descriptors")
    assert_serving()
    assert_serving(host="10.77.0.2")


def test_a_reload_to_an_upstream_that_is_this_server_is_refused(start_daemon, resolver_files,
                                                                 upstream):
    up = upstream(port=5300)
    up.table = {"far.test.": ["10.9.9.9"]}
    d = start_daemon(config(type_a=TABLE, upstream=("127.0.0.1", 5300), extra="reload: true\n"),
                     wait_port=53)
    # Written beside and renamed over the file, as editors save.
    looping = config(type_a=TABLE, extra="reload: true\n") + "alternate_resolver:\n  port: 53\n"
    staged = d.workdir / "dns.yml.new"
    staged.write_text(looping)
    staged.rename(d.workdir / "dns.yml")
    d.wait_stderr(STAMP + re.escape("reload of dns.yml refused: dns.yml:7:1: error: " +
                                    SELF_LINE.format(shown=":53 (the local host)")) + "\n")
    assert "is this server itself" not in d.err.text().split("refused")[0]
    # The answers in effect stay: the name still goes to the upstream on port 5300.
    reply = query("far.test.")
    assert [r.address for r in reply.answer[0]] == ["10.9.9.9"]
