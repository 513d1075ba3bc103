"""The resolver's two ways of running its exchanges, each in the daemon: the io_uring ring where
the kernel gives one, and the readiness set where it gives none (io_uring refused here by a
seccomp filter). Each gives the same replies and prints the same lines for the same upstream."""

import os
import pathlib
import re
import subprocess
import threading

import dns.flags
import dns.message
import dns.rcode
import dns.rrset
import pytest

from conftest import config, raw_udp

PORT = 5300
WITHOUT_IO_URING = pathlib.Path(__file__).with_name("without_io_uring.py")
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"


def respond(q, raw):
    """The upstream's reply to each name, by the name's first label."""
    question = q.question[0]
    label = question.name.labels[0].decode().lower()
    r = dns.message.make_response(q)
    a = question.rdtype == dns.rdatatype.A
    if label == "found" and a:
        r.answer.append(dns.rrset.from_text(question.name, 60, "IN", "A", "192.0.2.7"))
    elif label == "missing":
        r.set_rcode(dns.rcode.NXDOMAIN)
    elif label == "failing":
        r.set_rcode(dns.rcode.SERVFAIL)
    elif label == "silent":
        return []
    elif label == "truncated" and a:
        # Asked again after the truncated reply, on an exchange that accepts one.
        r.answer.append(dns.rrset.from_text(question.name, 60, "IN", "A", "192.0.2.8"))
        if not respond.truncated_once.setdefault(q.id, False):
            respond.truncated_once[q.id] = True
            r.answer = []
            r.flags |= dns.flags.TC
    elif label == "noisy" and a:
        # A datagram with another ID first: not the answer, so the exchange waits on for the
        # answer, which comes a little later, on a readiness or a receive of its own.
        other = dns.message.make_response(q)
        other.id = (q.id + 1) % 65536
        other.answer.append(dns.rrset.from_text(question.name, 60, "IN", "A", "198.51.100.1"))
        r.answer.append(dns.rrset.from_text(question.name, 60, "IN", "A", "192.0.2.9"))
        source = respond.upstream.received[-1][1]
        later = threading.Timer(0.3, respond.upstream.sock.sendto, (r.to_wire(), source))
        later.daemon = True
        later.start()
        return [other.to_wire()]
    return [r.to_wire()]


respond.truncated_once = {}

# name, the client's reply, the lookup line (a regular expression) or None
CASES = [
    ("found.test", "192.0.2.7", None),
    ("truncated.test", "192.0.2.8", None),
    ("noisy.test", "192.0.2.9", None),
    ("empty.test", "NODATA", r"lookup empty\.test on 127\.0\.0\.1:53: no such host"),
    ("missing.test", "NXDOMAIN", r"lookup missing\.test on 127\.0\.0\.1:53: no such host"),
    ("failing.test", "SERVFAIL", r"lookup failing\.test on 127\.0\.0\.1:53: server misbehaving"),
    ("silent.test", "SERVFAIL", r"lookup silent\.test on 127\.0\.0\.1:53: read udp "
                                r"127\.0\.0\.1:\d+->127\.0\.0\.1:5300: i/o timeout"),
]


def reply_of(name):
    reply, _ = raw_udp(dns.message.make_query(name, "A", use_edns=False).to_wire(), timeout=15)
    msg = dns.message.from_wire(reply)
    if not msg.answer:
        rcode = msg.rcode()
        return "NODATA" if rcode == dns.rcode.NOERROR else dns.rcode.to_text(rcode)
    return msg.answer[0][0].address


def has_ring(pid):
    """Whether the process holds an io_uring instance."""
    fds = pathlib.Path(f"/proc/{pid}/fd")
    return any(os.readlink(fd) == "anon_inode:[io_uring]" for fd in fds.iterdir())


def seccomp_available():
    return subprocess.run(["/usr/bin/python3", "-c", "import seccomp"],
                          capture_output=True).returncode == 0


@pytest.mark.parametrize("backend", ["ring", "readiness set"])
def test_each_backend_answers_alike(start_daemon, etc_files, upstream, backend):
    prefix = ()
    if backend == "readiness set":
        if not seccomp_available():
            pytest.skip("python3-seccomp is not installed (scripts/setup.sh --test installs it)")
        prefix = ("/usr/bin/python3", str(WITHOUT_IO_URING))
    etc_files(resolv_conf=RESOLV_CONF, hosts="127.0.0.1 localhost\n", nsswitch="hosts: dns\n")
    up = upstream(port=PORT)
    up.respond = respond
    respond.upstream = up
    d = start_daemon(config(port=53, upstream=("127.0.0.1", PORT)), wait_port=53, prefix=prefix)
    for name, reply, line in CASES:
        assert reply_of(name + ".") == reply, name
        d.wait_stdout(rf"  =>  {re.escape(name)}$")
        lines = [l for l in d.out.lines() if l.startswith(f"lookup {name}")]
        if line:
            assert len(lines) == 1 and re.fullmatch(line, lines[0]), (name, lines)
        else:
            assert lines == [], name
    if backend == "ring" and not has_ring(d.proc.pid):
        pytest.skip("the kernel gives no io_uring ring here: both runs used the readiness set")
    assert has_ring(d.proc.pid) == (backend == "ring")
