"""The DNS server: transports, listen failures, framing, time limits, acceptance filter and
dispatch, with raw sockets and dnspython."""

import socket
import struct
import time

import dns.flags
import dns.message
import dns.query
import pytest

from check import flag_bits, header, make_header, question_bytes, rejection
from conftest import config, listening, query, raw_udp, wait_for

TABLE = {"a.test": "10.0.0.1"}


@pytest.fixture
def udp_daemon(start_daemon):
    return start_daemon(config(port=53, network="udp", type_a=TABLE), wait_port=53)


@pytest.fixture
def tcp_daemon(start_daemon):
    return start_daemon(config(port=53, network="tcp", type_a=TABLE), wait_port=53, wait_net="tcp")


def tcp_connect(port=53):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    return s


def tcp_send(s, payload):
    s.sendall(struct.pack("!H", len(payload)) + payload)


def recv_exactly(s, n):
    data = b""
    while len(data) < n and (chunk := s.recv(n - len(data))):
        data += chunk
    return data


def tcp_read(s):
    """One length-framed message, or None when the connection ends first."""
    size = recv_exactly(s, 2)
    if len(size) < 2:
        return None
    (n,) = struct.unpack("!H", size)
    message = recv_exactly(s, n)
    return message if len(message) == n else None


@pytest.mark.parametrize("net,served,unserved", [("udp", "udp", "tcp"), ("tcp", "tcp", "udp"),
                                                 ("udp4", "udp", "tcp"), ("tcp6", "tcp", "udp")])
def test_exactly_one_transport_is_served(start_daemon, net, served, unserved):
    start_daemon(config(port=53, network=net, type_a=TABLE), wait_port=53, wait_net=served)
    assert listening(53, served) and not listening(53, unserved)
    host = "::1" if net.endswith("6") else "127.0.0.1"
    assert query("a.test.", host=host, tcp=served == "tcp").answer[0][0].address == "10.0.0.1"


@pytest.mark.parametrize("net,line", [
    ("UDP", "dns: bad network"), ("unix", "dns: bad network"), ('""', "dns: bad network"),
    ("tcp-tls", "dns: neither Certificates nor GetCertificate set in Config"),
    ("tcp6-tls", "dns: neither Certificates nor GetCertificate set in Config"),
])
def test_unservable_network_prints_its_failure_and_http_goes_on(start_daemon, net, line):
    d = start_daemon(config(port=53, network=net))
    d.wait_stdout("^dns: ")
    assert d.out.lines() == ["DNS server started at :53", line]
    assert listening(80, "tcp") and d.proc.poll() is None


def test_port_zero_listens_on_a_free_port(start_daemon):
    d = start_daemon(config(port=0, type_a=TABLE))
    assert d.wait_stdout("^DNS") == "DNS server started at :0"
    ports = set()

    def bound():
        for table in ("/proc/net/udp", "/proc/net/udp6"):
            for line in open(table).read().splitlines()[1:]:
                ports.add(int(line.split()[1].rsplit(":", 1)[1], 16))
        return bool(ports - {0})

    wait_for(bound, 5, "a bound UDP port")
    port = (ports - {0}).pop()
    assert query("a.test.", port=port).answer[0][0].address == "10.0.0.1"


def test_taken_port_prints_the_listen_failure(start_daemon):
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as taken:
        taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        taken.bind(("::", 53))
        d = start_daemon(config(port=53))
        line = d.wait_stdout("^listen ")
    assert line == "listen udp :53: bind: address already in use"
    assert d.proc.poll() is None


FILTER_CASES = [
    # (header flags, qdcount, ancount, nscount, arcount, expected rcode or None, opcode in reply)
    pytest.param(0x8100, 1, 0, 0, 0, None, 0, id="qr-set-ignored"),
    pytest.param(0x1000, 1, 0, 0, 0, 4, 2, id="status-notimp"),
    pytest.param(0x2900, 1, 0, 0, 0, 4, 5, id="update-notimp"),
    pytest.param(0x2900, 0, 3, 0, 0, 4, 5, id="update-notimp-before-counts"),
    pytest.param(0x0100, 0, 0, 0, 0, 1, 0, id="qdcount-0"),
    pytest.param(0x0100, 2, 0, 0, 0, 1, 0, id="qdcount-2"),
    pytest.param(0x0100, 1, 2, 0, 0, 1, 0, id="ancount-2"),
    pytest.param(0x0100, 1, 0, 2, 0, 1, 0, id="nscount-2"),
    pytest.param(0x0100, 1, 0, 0, 3, 1, 0, id="arcount-3"),
]


@pytest.mark.parametrize("flags,qd,an,ns,ar,rcode,opcode", FILTER_CASES)
def test_acceptance_filter(udp_daemon, flags, qd, an, ns, ar, rcode, opcode):
    raw = make_header(0xBEEF, flags, qd, an, ns, ar) + question_bytes()
    reply = raw_udp(raw)
    if rcode is None:
        assert reply is None
    else:
        rejection(reply[0], rcode, opcode, questions=0)
        assert header(reply[0])[0] == 0xBEEF
    assert udp_daemon.answer_lines() == []


def test_formerr_keeps_id_rd_cd_tc(udp_daemon):
    flags = 0x0100 | 0x0010 | 0x0200  # RD, CD, TC
    reply, _ = raw_udp(make_header(0x4242, flags, qd=2) + question_bytes() * 2)
    bits = rejection(reply, 1, 0)
    assert header(reply)[0] == 0x4242 and bits["rd"] and bits["cd"] and bits["tc"]


def test_arcount_2_is_accepted(udp_daemon):
    reply, _ = raw_udp(make_header(ar=2) + question_bytes())
    msg = dns.message.from_wire(reply)
    assert msg.answer[0][0].address == "10.0.0.1"


def test_bare_header_gets_refused_with_empty_question(udp_daemon):
    reply, _ = raw_udp(make_header(0x0101, 0x0100, qd=1))
    bits = flag_bits(reply)
    assert bits["rcode"] == 5 and bits["qr"] and bits["rd"] and not bits["aa"]
    assert header(reply)[2:] == (0, 0, 0, 0)
    assert udp_daemon.answer_lines() == []


def test_short_datagram_gets_no_reply(udp_daemon):
    assert raw_udp(make_header()[:11]) is None


def test_notify_is_dispatched_to_a_handler(udp_daemon):
    reply, _ = raw_udp(make_header(flags=0x2000) + question_bytes())
    msg = dns.message.from_wire(reply)
    assert msg.opcode() == 4 and msg.answer[0][0].address == "10.0.0.1"


def test_ds_question_goes_to_the_root_handler(udp_daemon):
    # The root handler holds no DS records: an authoritative reply without one, and its line.
    msg = query("a.test.", "DS")
    assert msg.rcode() == 0 and msg.flags & dns.flags.AA and not msg.answer
    assert msg.question[0].rdtype == 43
    udp_daemon.wait_stdout(r"  =>  a\.test$")


def test_long_datagram_is_cut_to_512_bytes(udp_daemon):
    q = make_header(ar=1) + question_bytes()
    # An additional TXT record that runs past byte 512: decoded from 512 bytes it is cut.
    txt = b"\x00" + struct.pack("!HHIH", 16, 1, 0, 560) + (b"\xff" + b"x" * 255) * 2 + b"\x2f" + b"y" * 47
    reply, _ = raw_udp(q + txt)
    rejection(reply, 1, 0, questions=1)
    # The same question with harmless trailing bytes past 512 is answered.
    reply, _ = raw_udp(make_header() + question_bytes() + b"\x00" * 588)
    assert dns.message.from_wire(reply).answer[0][0].address == "10.0.0.1"


def test_reply_leaves_from_the_address_the_query_was_sent_to(udp_daemon):
    reply, source = raw_udp(make_header() + question_bytes(), host="127.0.0.2")
    assert source[0] == "127.0.0.2"
    assert dns.message.from_wire(reply).answer[0][0].address == "10.0.0.1"


def test_tcp_zero_length_message_gets_no_reply_and_connection_goes_on(tcp_daemon):
    with tcp_connect() as s:
        s.sendall(b"\x00\x00")
        tcp_send(s, make_header(0x0777) + question_bytes())
        reply = tcp_read(s)
    assert header(reply)[0] == 0x0777


def test_tcp_first_message_limit_is_2_seconds(tcp_daemon):
    with tcp_connect() as s:
        start = time.monotonic()
        assert s.recv(1) == b""
        assert 1.5 < time.monotonic() - start < 4


def test_tcp_later_message_limit_is_8_seconds(tcp_daemon):
    with tcp_connect() as s:
        tcp_send(s, make_header() + question_bytes())
        assert tcp_read(s) is not None
        start = time.monotonic()
        s.settimeout(15)
        assert s.recv(1) == b""
        assert 7 < time.monotonic() - start < 11


def test_tcp_connection_serves_128_messages_then_closes(tcp_daemon):
    with tcp_connect() as s:
        s.settimeout(10)
        for i in range(128):
            tcp_send(s, make_header(i) + question_bytes())
        ids = [header(tcp_read(s))[0] for _ in range(128)]
        assert s.recv(1) == b""  # closed after the 128th reply: a 129th query is never read
    assert ids == list(range(128))


def test_tcp_queries_read_ahead_past_the_limit_stay_unanswered(tcp_daemon):
    with tcp_connect() as s:
        s.settimeout(10)
        queries = [make_header(i) + question_bytes() for i in range(140)]
        # All pipelined at once: the server reads past the 128th before it stops.
        s.sendall(b"".join(struct.pack("!H", len(q)) + q for q in queries))
        ids = []
        while (reply := tcp_read(s)) is not None:
            ids.append(header(reply)[0])
    assert ids == list(range(128))


def test_rejections_over_tcp(tcp_daemon):
    with tcp_connect() as s:
        tcp_send(s, make_header(9, 0x1000) + question_bytes())
        rejection(tcp_read(s), 4, 2)
        tcp_send(s, make_header(10)[:11])  # too short: no reply, connection goes on
        tcp_send(s, make_header(11) + question_bytes())
        assert header(tcp_read(s))[0] == 11
