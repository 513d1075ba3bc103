"""Fixtures for system tests: the real yamldns binary in a temp dir, test copies of the
resolver's system files, and a fake upstream DNS server."""

import os
import pathlib
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import dns.message
import dns.query
import dns.rcode
import dns.rdatatype
import dns.rrset
import pytest

BIN = os.environ.get("YAMLDNS_BIN", str(pathlib.Path(__file__).parents[2] / "build/release/app/yamldns"))
CLEAR_SCREEN = b"\x1b[H\x1b[2J"

# Some tests hold a thousand or more client sockets at once: more than the common soft limit.
_, _hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (_hard, _hard))


def lookup_bound(limit, workers):
    """The upstream lookups the daemon lets be in flight under a descriptor limit of `limit`
    with `workers` CPUs: a quarter of the descriptors below the band kept for DNS (16 and 64 a
    worker, at most half the limit)."""
    return max(1, (limit - min(16 + 64 * workers, limit // 2)) // 4)


def pytest_configure(config):
    # A slow test waits out a span of time that is itself what it checks, where no event marks
    # the end; `PYTEST_ADDOPTS='-m "not slow"'` leaves them out of a quick run by hand.
    config.addinivalue_line("markers", "slow: waits out a span of time that is what it checks")


def listening(port, proto):
    """True when something in this namespace listens on `port` over `proto` ("udp"/"tcp")."""
    for table in (f"/proc/net/{proto}", f"/proc/net/{proto}6"):
        try:
            lines = pathlib.Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, state = fields[1], fields[3]
            if int(local.rsplit(":", 1)[1], 16) == port and (proto == "udp" or state == "0A"):
                return True
    return False


def wait_for(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def status_kib(pid, field):
    """A figure in KiB from /proc/PID/status, such as VmRSS or VmHWM."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


def settled(read, what, reads=10, every=0.2, timeout=30.0):
    """What `read()` gives once it has stopped changing: the same in `reads` reads in a row,
    `every` seconds apart (two seconds, four turns of the daemon's idle trimmer)."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        seen = (seen + [read()])[-reads:]
        if len(seen) == reads and len(set(seen)) == 1:
            return seen[-1]
        time.sleep(every)
    raise AssertionError(f"{what} did not settle; the last reads: {seen}")


def settled_rss_kib(pid):
    """Resident memory once what start-up freed has been handed back. (A sanitizer's runtime
    keeps changing it.)"""
    return settled(lambda: status_kib(pid, "VmRSS"), "resident memory (KiB)")


class Stream:
    """Collects a child's output stream in a thread."""

    def __init__(self, pipe):
        self.data = b""
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        while chunk := pipe.read1(65536) if hasattr(pipe, "read1") else pipe.read(4096):
            with self._lock:
                self.data += chunk

    def text(self):
        with self._lock:
            return self.data.decode("utf-8", "replace")

    def lines(self):
        return self.text().splitlines()

    def join(self, timeout=5):
        self._thread.join(timeout)


def catches_interrupt(pid):
    """True once the process has its SIGINT handler in place (SigCgt in /proc/PID/status): an
    interrupt before that kills it, as start-up is meant to."""
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return False
    caught = re.search(r"^SigCgt:\s*([0-9a-f]+)$", status, re.M)
    return bool(caught) and bool(int(caught.group(1), 16) & (1 << (signal.SIGINT - 1)))


def interrupt(proc, timeout=10.0):
    """Sends SIGINT to `proc` once it catches the signal."""
    wait_for(lambda: catches_interrupt(proc.pid) or proc.poll() is not None, timeout,
             "the interrupt handler")
    proc.send_signal(signal.SIGINT)


class Daemon:
    """One running yamldns in its own working directory; `prefix` is a command that runs it
    (for example ["prlimit", "--nofile=256", "--"]). A stream given as PIPE is collected."""

    def __init__(self, workdir, stdout=subprocess.PIPE, prefix=(), stderr=subprocess.PIPE):
        self.workdir = workdir
        self.proc = subprocess.Popen([*prefix, BIN], cwd=workdir, stdin=subprocess.DEVNULL,
                                     stdout=stdout, stderr=stderr)
        self.out = Stream(self.proc.stdout) if stdout == subprocess.PIPE else None
        self.err = Stream(self.proc.stderr) if stderr == subprocess.PIPE else None

    def wait_stdout(self, pattern, timeout=10.0):
        """Waits for a stdout line matching `pattern` (regex) and returns it."""
        found = []

        def seen():
            found[:] = [l for l in self.out.lines() if re.search(pattern, l)]
            return bool(found)

        wait_for(seen, timeout, f"stdout line {pattern!r}; stdout so far: {self.out.text()!r}")
        return found[0]

    def wait_stderr(self, pattern, timeout=10.0):
        wait_for(lambda: re.search(pattern, self.err.text()), timeout,
                 f"stderr {pattern!r}; stderr so far: {self.err.text()!r}")

    def answer_lines(self):
        return [l for l in self.out.lines() if "  =>  " in l or l.endswith("  =>  ")]

    def signal(self, sig):
        self.proc.send_signal(sig)

    def interrupt(self):
        interrupt(self.proc)

    def wait_exit(self, timeout=10.0):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        for stream in (self.err, self.out):
            if stream:
                stream.join()


def launch(workdir, config=None, wait_port=None, wait_net="udp", http=True, **streams):
    """Writes `config` as dns.yml in `workdir` (when given), starts yamldns there (`streams`:
    Daemon's stdout, stderr and prefix) and waits until its DNS listener (`wait_port`, when it
    can open one) and its HTTP listener (`http`) are up. The caller stops it."""
    if config is not None:
        (workdir / "dns.yml").write_text(config)
    d = Daemon(workdir, **streams)
    try:
        if wait_port is not None:
            wait_for(lambda: listening(wait_port, wait_net) or d.proc.poll() is not None, 10,
                     f"{wait_net} port {wait_port}")
        if http:
            wait_for(lambda: listening(80, "tcp") or d.proc.poll() is not None, 10, "port 80")
    except BaseException:
        d.stop()
        raise
    return d


@pytest.fixture
def start_daemon(tmp_path):
    """start_daemon(config_text, wait_port=53, wait_net="udp", ...) is launch in a fresh working
    directory; every daemon it started is stopped after the test."""
    started = []

    def start(config=None, **options):
        workdir = tmp_path / f"run{len(started)}"
        workdir.mkdir()
        d = launch(workdir, config, **options)
        started.append(d)
        return d

    yield start
    for d in started:
        d.stop()


def config(port=53, network="udp", type_a=None, type_ns=None, upstream=None, extra=""):
    """A dns.yml text."""
    lines = [f"port: {port}", f"network: {network}", "records:"]
    lines.append("  type_a:" + ("" if type_a else " {}"))
    for name, value in (type_a or {}).items():
        lines.append(f'    "{name}": "{value}"')
    if type_ns:
        lines.append("  type_ns:")
        for name, value in type_ns.items():
            lines.append(f'    "{name}": "{value}"')
    if upstream:
        host, uport = upstream
        lines += ["alternate_resolver:", f'  ip: "{host}"', f"  port: {uport}"]
    return "\n".join(lines) + "\n" + extra


def query(qname, rdtype="A", port=53, host="127.0.0.1", tcp=False, timeout=3.0, **kw):
    q = dns.message.make_query(qname, rdtype, **kw)
    if tcp:
        return dns.query.tcp(q, host, port=port, timeout=timeout)
    return dns.query.udp(q, host, port=port, timeout=timeout)


def raw_udp(data, port=53, host="127.0.0.1", timeout=1.0, source=None):
    """Sends raw bytes and gives the raw reply, or None when none comes within `timeout`."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        if source:
            s.bind((source, 0))
        s.settimeout(timeout)
        s.sendto(data, (host, port))
        try:
            return s.recvfrom(65535)
        except socket.timeout:
            return None


@pytest.fixture
def etc_files(tmp_path):
    """etc_files(resolv_conf=..., hosts=..., nsswitch=...) lays test copies over the three system
    files for this test (None leaves the file out entirely; a missing keyword keeps the host's)."""
    mounted = []

    def lay(**files):
        names = {"resolv_conf": "resolv.conf", "hosts": "hosts", "nsswitch": "nsswitch.conf"}
        orig = tmp_path / "orig-etc"
        fake = tmp_path / "etc"
        orig.mkdir()
        fake.mkdir()
        subprocess.run(["mount", "--bind", "/etc", str(orig)], check=True)
        mounted.append(orig)
        for entry in os.listdir(orig):
            if entry not in {names[k] for k in files}:
                os.symlink(orig / entry, fake / entry)
        for key, text in files.items():
            if text is not None:
                (fake / names[key]).write_text(text)
        subprocess.run(["mount", "--bind", str(fake), "/etc"], check=True)
        mounted.append(pathlib.Path("/etc"))

    yield lay
    for path in reversed(mounted):
        subprocess.run(["umount", "-l", str(path)], check=False)


class FakeUpstream:
    """A UDP DNS server on loopback that records every query and answers through `respond`.

    respond(query_message, raw_bytes) returns a list of raw replies to send (possibly empty).
    The default answers A and AAAA from `table` (name -> list of address texts), NXDOMAIN
    otherwise. With `first` set to "A" or "AAAA", the replies to the other type's query for a
    name wait until those to the `first` type's query have gone, and follow them 0.1 s later."""

    def __init__(self, host="127.0.0.1", port=0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        # Room for a burst of queries, so that a slow test machine drops none of them.
        so_rcvbufforce = getattr(socket, "SO_RCVBUFFORCE", 33)  # past rmem_max, as root
        self.sock.setsockopt(socket.SOL_SOCKET, so_rcvbufforce, 1 << 22)
        self.sock.bind((host, port))
        self.host, self.port = self.sock.getsockname()[:2]
        self.table = {}
        self.received = []  # (raw bytes, source address) of every datagram
        self.respond = self.answer_from_table
        self.first = None
        self._held = {}  # name -> (replies, source) waiting for the `first` type's replies
        self._first_sent = set()  # names whose `first` type's replies have gone
        self._lock = threading.Lock()
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def queries(self):
        with self._lock:
            return [dns.message.from_wire(raw) for raw, _ in self.received]

    def answer_from_table(self, q, raw):
        r = dns.message.make_response(q)
        qname = q.question[0].name.to_text().lower()
        rdtype = q.question[0].rdtype
        addresses = self.table.get(qname)
        if addresses is None:
            r.set_rcode(dns.rcode.NXDOMAIN)
            return [r.to_wire()]
        if rdtype == dns.rdatatype.A:
            values = [a for a in addresses if ":" not in a]
        elif rdtype == dns.rdatatype.AAAA:
            values = [a for a in addresses if ":" in a]
        else:
            values = []
        if values:
            r.answer.append(dns.rrset.from_text(q.question[0].name, 300, "IN", rdtype, *values))
        return [r.to_wire()]

    def _serve(self):
        self.sock.settimeout(0.2)
        while self._running:
            try:
                raw, source = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.received.append((raw, source))
            try:
                q = dns.message.from_wire(raw)
            except Exception:
                continue
            self._send_in_order(q, self.respond(q, raw) or [], source)

    def _send(self, replies, source):
        for reply in replies:
            try:
                self.sock.sendto(reply, source)
            except OSError:
                return  # closed after the test

    def _send_in_order(self, q, replies, source):
        if self.first is None or len(q.question) != 1:
            return self._send(replies, source)
        name = q.question[0].name.to_text().lower()
        with self._lock:
            if dns.rdatatype.to_text(q.question[0].rdtype) != self.first:
                if name not in self._first_sent:
                    self._held[name] = (replies, source)
                    return
                held = (replies, source)
            else:
                self._first_sent.add(name)
                held = self._held.pop(name, None)
                self._send(replies, source)
        if held:
            timer = threading.Timer(0.1, self._send, held)
            timer.daemon = True
            timer.start()

    def close(self):
        self._running = False
        self._thread.join(2)
        self.sock.close()


@pytest.fixture
def upstream():
    servers = []

    def make(host="127.0.0.1", port=0):
        s = FakeUpstream(host, port)
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.close()
