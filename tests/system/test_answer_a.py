"""A answers: exact names, wildcards, and names learnt from the alternate resolver."""

import re
import subprocess
import time

import dns.flags
import dns.message
import dns.query
import dns.rcode
import dns.rdataclass
import dns.rdatatype
import pytest

from check import authoritative_answer
from conftest import config, launch, query, raw_udp, wait_for

RESOLV = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"
HOSTS = "127.0.0.1 localhost\n"
NSSWITCH = "hosts: files dns\n"
TABLE = {
    "www.example.test": "10.0.0.1",
    "*.example.test": "10.0.0.2",
    "*.a.b.c": "10.0.0.3",
    "dot.test.": "10.0.0.4",
    "mapped.test": "::ffff:10.0.0.5",
    "leading.test": "10.0.0.06",
    "six.test": "2001:db8::1",
    "*.six.test": "2001:db8::2",
    "host.test": "example.org",
}
UPSTREAM_PORT = 5300


@pytest.fixture
def served(request, start_daemon, etc_files, upstream):
    """The daemon on UDP, or on the transport that an indirect parameter names."""
    network = getattr(request, "param", "udp")
    etc_files(resolv_conf=RESOLV, hosts=HOSTS, nsswitch=NSSWITCH)
    up = upstream(port=UPSTREAM_PORT)
    up.table = {"example.test.": ["192.0.2.10"], "x.a.b.c.": ["192.0.2.11"],
                "dot.test.": ["192.0.2.12"], "www.example.test.": ["192.0.2.99"],
                "caps.example.org.": ["192.0.2.13"]}
    d = start_daemon(config(port=53, network=network, type_a=TABLE,
                            upstream=("127.0.0.1", UPSTREAM_PORT)),
                     wait_port=53, wait_net=network)
    d.tcp = network == "tcp"
    return d, up

BOTH_TRANSPORTS = pytest.mark.parametrize("served", ["udp", "tcp"], indirect=True)


def address(msg):
    rrset = authoritative_answer(msg, dns.rdatatype.A)
    return rrset[0].address if rrset else None


@pytest.mark.parametrize("name,expected,asked_upstream", [
    ("www.example.test.", "10.0.0.1", False),    # exact beats wildcard
    ("api.example.test.", "10.0.0.2", False),    # wildcard of the last two labels
    ("a.b.c.example.test.", "10.0.0.2", False),  # at any depth
    ("example.test.", "192.0.2.10", True),       # two labels never use the wildcard
    ("*.a.b.c.", "10.0.0.3", False),             # a three-label wildcard only as its very name
    ("x.a.b.c.", "192.0.2.11", True),
    ("dot.test.", "192.0.2.12", True),           # a key ending in "." never matches
    ("mapped.test.", "10.0.0.5", False),         # IPv4-mapped value gives its IPv4 bytes
])
def test_address_sources(served, name, expected, asked_upstream):
    d, up = served
    assert address(query(name, timeout=5)) == expected
    asked = [q.question[0].name.to_text() for q in up.queries()]
    assert (name in asked) == asked_upstream


# A value that gives no IPv4 address: NODATA, whether the table or the upstream gave it; a name
# the upstream does not know: NXDOMAIN. Over UDP and TCP, each reply read by the strict parser.
@BOTH_TRANSPORTS
@pytest.mark.parametrize("name,rcode", [("leading.test.", "NOERROR"), ("six.test.", "NOERROR"),
                                        ("host.test.", "NOERROR"), ("w.six.test.", "NOERROR"),
                                        ("unknown.test.", "NXDOMAIN")])
def test_values_without_an_ipv4_address_give_no_record(served, name, rcode):
    d, up = served
    msg = query(name, timeout=5, tcp=d.tcp, use_edns=False)
    assert dns.rcode.to_text(msg.rcode()) == rcode
    assert msg.flags & dns.flags.AA and not msg.answer and not msg.authority
    assert msg.question[0].name.to_text() == name
    d.wait_stdout("  =>  " + re.escape(name[:-1]) + "$")


def test_capitals_match_the_table_and_keep_their_case(served):
    d, up = served
    # A table name in any letter case: the exact entry, the wildcard, each kept as asked.
    for name, want in [("Www.Example.Test.", "10.0.0.1"), ("WWW.EXAMPLE.TEST.", "10.0.0.1"),
                       ("aPi.eXAmple.TeSt.", "10.0.0.2"), ("MAPPED.test.", "10.0.0.5")]:
        msg = query(name, timeout=5)
        assert address(msg) == want
        assert msg.question[0].name.to_text() == name and msg.answer[0].name.to_text() == name
        d.wait_stdout("  =>  " + re.escape(name[:-1]) + "$")
    assert up.received == []
    # A name outside the table goes upstream with its letters as asked.
    msg = query("CAPS.Example.ORG.", timeout=5)
    assert address(msg) == "192.0.2.13"
    assert msg.answer[0].name.to_text() == "CAPS.Example.ORG."
    assert "CAPS.Example.ORG." in [q.question[0].name.to_text() for q in up.queries()]
    d.wait_stdout(r"  =>  CAPS\.Example\.ORG$")


def test_capitals_keep_their_bytes_in_question_and_owner(served):
    reply, _ = raw_udp(dns.message.make_query("wWw.ExAmple.tEST.", "A").to_wire(), timeout=5)
    assert reply.count(b"\x03wWw\x07ExAmple\x04tEST\x00") == 2


@BOTH_TRANSPORTS
@pytest.mark.parametrize("rdtype", ["AAAA", "MX", "TXT", "SOA", "SRV", "PTR", "CNAME", "DS"])
@pytest.mark.parametrize("name", ["www.example.test.", "api.example.test.", "unknown.test."])
def test_other_types_get_no_record_and_ask_nothing_upstream(served, name, rdtype):
    d, up = served
    msg = query(name, rdtype, timeout=5, tcp=d.tcp)
    assert msg.rcode() == dns.rcode.NOERROR and msg.flags & dns.flags.AA
    assert not msg.answer and not msg.authority and not msg.additional
    assert msg.question[0].rdtype == dns.rdatatype.from_text(rdtype)
    d.wait_stdout("  =>  " + re.escape(name[:-1]) + "$")
    assert up.received == []


@pytest.mark.parametrize("rdtype,rdclass", [("A", "CH"), ("ANY", "IN"), ("ANY", "CH")])
def test_a_and_any_of_every_class_get_an_in_a_record(served, rdtype, rdclass):
    q = dns.message.make_query("www.example.test.", rdtype, rdclass)
    msg = dns.query.udp(q, "127.0.0.1", port=53, timeout=3)
    assert msg.question[0].rdtype == dns.rdatatype.from_text(rdtype)
    assert msg.question[0].rdclass == dns.rdataclass.from_text(rdclass)
    rrset = authoritative_answer(msg, dns.rdatatype.A)
    assert rrset.rdclass == dns.rdataclass.IN and rrset[0].address == "10.0.0.1"


# A user's entries in capitals, in YAML (folded when read) and in a JSON table text (kept as
# written, folded by the table); of JSON names that differ only in case, the later one wins.
@pytest.mark.parametrize("type_a", [
    'records:\n  type_a:\n    WWW.Example.test: 10.0.0.1\n    "*.Dev.TEST": 10.0.0.2\n',
    # In sorted order the later name would come first: the text's order decides.
    "records:\n  type_a: '{\"www.example.TEST\": \"10.0.0.9\", \"*.Dev.TEST\": \"10.0.0.2\", "
    "\"WWW.Example.test\": \"10.0.0.1\"}'\n",
], ids=["yaml", "json"])
def test_entries_written_with_capitals_match_every_spelling(start_daemon, type_a):
    start_daemon("port: 53\nnetwork: udp\n" + type_a, wait_port=53)
    for name, want in [("WWW.Example.test.", "10.0.0.1"), ("www.example.test.", "10.0.0.1"),
                       ("x.dev.test.", "10.0.0.2"), ("X.DEV.TEST.", "10.0.0.2")]:
        msg = query(name)
        assert address(msg) == want and msg.answer[0].name.to_text() == name


def test_upstream_ttl_is_replaced_and_the_wait_is_on_the_console(served):
    d, up = served
    plain = up.respond

    def slow(q, raw):
        time.sleep(0.3)
        return plain(q, raw)

    up.respond = slow
    msg = query("example.test.", timeout=5)
    assert address(msg) == "192.0.2.10" and msg.answer[0].ttl == 3600
    line = d.wait_stdout(r"  =>  example\.test$")
    elapsed = line.split()[0]
    assert re.fullmatch(r"\d+(\.\d+)?(ms|s)", elapsed)
    seconds = float(elapsed[:-2]) / 1000 if elapsed.endswith("ms") else float(elapsed[:-1])
    assert seconds >= 0.3


@pytest.fixture
def real_upstream(tmp_path):
    """A second yamldns in a network namespace of its own, reached over a veth pair at
    10.53.0.2:53; it answers upstream.test and *.wild.test."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    cmds = [
        "ip netns add up",
        "ip link add v0 type veth peer name v1 netns up",
        "ip addr add 10.53.0.1/30 dev v0", "ip link set v0 up",
        "ip -n up addr add 10.53.0.2/30 dev v1", "ip -n up link set v1 up",
        "ip -n up link set lo up",
    ]
    for c in cmds:
        subprocess.run(c.split(), check=True)
    workdir = tmp_path / "upstream"
    workdir.mkdir()
    table = {"upstream.test": "198.51.100.7", "*.wild.test": "198.51.100.8"}
    d = launch(workdir, config(port=53, type_a=table), http=False,
               prefix=["ip", "netns", "exec", "up"], stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
    try:
        def answering():
            try:
                return query("upstream.test.", host="10.53.0.2", timeout=0.3).answer
            except Exception:
                return False

        wait_for(answering, 10, "the upstream yamldns")
        yield "10.53.0.2"
    finally:
        d.stop()
        subprocess.run(["ip", "netns", "del", "up"], check=False)
        subprocess.run(["umount", "-l", "/run"], check=False)


def test_real_clients_through_a_real_upstream(start_daemon, etc_files, real_upstream):
    etc_files(resolv_conf=RESOLV, hosts=HOSTS, nsswitch=NSSWITCH)
    start_daemon(config(port=53, type_a=TABLE, upstream=(real_upstream, 53)), wait_port=53)
    for name, want in [("www.example.test", "10.0.0.1"), ("api.example.test", "10.0.0.2"),
                       ("upstream.test", "198.51.100.7"), ("deep.wild.test", "198.51.100.8")]:
        assert address(query(name + ".", timeout=5)) == want
        for client in (["dig", "+short", "-p", "53", "@127.0.0.1", name],
                       ["kdig", "+short", "-p", "53", "@127.0.0.1", name]):
            out = subprocess.run(client, capture_output=True, text=True, timeout=20)
            assert out.stdout.strip() == want, (client, out.stdout, out.stderr)
