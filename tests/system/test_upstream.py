"""Names learnt from the alternate resolver: what reaches the fake upstream, what the client
gets, and the lines a failed lookup prints."""

import re
import time

import dns.flags
import dns.message
import dns.query
import dns.rcode
import dns.rdatatype
import dns.rrset
import pytest

from conftest import config, query, raw_udp

PORT = 5300
HOSTS = "127.0.0.1 localhost\n10.9.9.9 Listed.Test other.test\n"


def a_reply(name, timeout=15, tcp=False):
    """The A address of the daemon's answer for `name`; for a reply without a record, "NODATA"
    (NOERROR), "NXDOMAIN" or "SERVFAIL". Every reply must pass the strict parser, and only a
    SERVFAIL may be without AA."""
    q = dns.message.make_query(name, "A", use_edns=False)
    if tcp:
        msg = dns.query.tcp(q, "127.0.0.1", port=53, timeout=timeout)
    else:
        reply, _ = raw_udp(q.to_wire(), timeout=timeout)
        msg = dns.message.from_wire(reply)
    rcode = msg.rcode()
    assert bool(msg.flags & dns.flags.AA) == (rcode != dns.rcode.SERVFAIL)
    assert not msg.authority and not msg.additional
    if not msg.answer:
        return "NODATA" if rcode == dns.rcode.NOERROR else dns.rcode.to_text(rcode)
    assert rcode == dns.rcode.NOERROR and len(msg.answer) == 1 and len(msg.answer[0]) == 1
    return msg.answer[0][0].address


@pytest.fixture
def setup(start_daemon, etc_files, upstream):
    """setup(resolv_conf, hosts=HOSTS, nsswitch=...) -> (daemon, fake upstream)."""

    def make(resolv_conf="nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", hosts=HOSTS,
             nsswitch="hosts: files dns\n"):
        etc_files(resolv_conf=resolv_conf, hosts=hosts, nsswitch=nsswitch)
        up = upstream(port=PORT)
        d = start_daemon(config(port=53, upstream=("127.0.0.1", PORT)), wait_port=53)
        return d, up

    return make


def asked(up):
    return [(q.question[0].name.to_text(), dns.rdatatype.to_text(q.question[0].rdtype))
            for q in up.queries()]


def error_lines(d):
    return [l for l in d.out.lines() if l.startswith("lookup ")]


def test_both_families_prefer_the_ipv4_address(setup):
    d, up = setup()
    up.table = {"both.test.": ["2001:db8::5", "192.0.2.5"]}
    assert a_reply("both.test.") == "192.0.2.5"
    assert sorted(asked(up)) == [("both.test.", "A"), ("both.test.", "AAAA")]


def test_every_query_carries_one_opt_of_1232_and_rd(setup):
    d, up = setup()
    up.table = {"opt.test.": ["192.0.2.1"]}
    a_reply("opt.test.")
    for q in up.queries():
        assert q.edns == 0 and q.payload == 1232 and len(q.options) == 0
        assert q.flags & dns.flags.RD and not q.flags & dns.flags.AD
        assert q.question[0].rdclass == 1
    raw = up.received[0][0]
    assert raw[10:12] == b"\x00\x01"  # ARCOUNT 1


# An IPv4-mapped literal is an IPv4 address, as it is in the hosts file and in a table value.
@pytest.mark.parametrize("name,answer", [("192.0.2.77.", "192.0.2.77"),
                                         ("::ffff:192.0.2.78.", "192.0.2.78"),
                                         ("bad\\ name.", "NXDOMAIN"), ("_-.test.", "NXDOMAIN")])
def test_literals_and_invalid_names_are_never_sent(setup, name, answer):
    d, up = setup()
    assert a_reply(name) == answer
    assert up.received == []
    if answer == "NXDOMAIN":
        trimmed = name[:-1]
        d.wait_stdout("^lookup ")
        assert error_lines(d) == [f"lookup {trimmed}: no such host"]


def test_root_query_prints_the_empty_name_line(setup):
    d, up = setup()
    assert a_reply(".") == "NXDOMAIN"
    d.wait_stdout("^lookup ")
    assert error_lines(d) == ["lookup : no such host"] and up.received == []


def test_hosts_file_answers_without_a_query(setup):
    d, up = setup()
    assert a_reply("LISTED.test.") == "10.9.9.9"
    assert a_reply("other.test.") == "10.9.9.9"
    assert up.received == []


def test_dns_before_files_asks_upstream_first(setup):
    d, up = setup(nsswitch="hosts: dns files\n")
    up.table = {"listed.test.": ["192.0.2.40"]}
    assert a_reply("listed.test.") == "192.0.2.40"
    assert ("listed.test.", "A") in asked(up)
    up.table = {}
    assert a_reply("other.test.") == "10.9.9.9"  # NXDOMAIN upstream, then the hosts file


@pytest.mark.parametrize("first,reason", [("A", "no such host"), ("AAAA", "server misbehaving")])
def test_the_query_that_fails_last_names_the_error(setup, first, reason):
    """A fails with SERVFAIL, AAAA with NXDOMAIN; the later failure of the name is the one kept.
    Whichever text it is, the A query went unanswered: the client gets SERVFAIL."""
    d, up = setup()
    up.first = first

    def respond(q, raw):
        r = dns.message.make_response(q)
        a = q.question[0].rdtype == dns.rdatatype.A
        r.set_rcode(dns.rcode.SERVFAIL if a else dns.rcode.NXDOMAIN)
        return [r.to_wire()]

    up.respond = respond
    assert a_reply("order.test.") == "SERVFAIL"
    assert d.wait_stdout("^lookup ") == f"lookup order.test on 127.0.0.1:53: {reason}"
    assert sorted(asked(up)) == [("order.test.", "A"), ("order.test.", "AAAA")]


def test_files_alone_never_asks_upstream(setup):
    d, up = setup(nsswitch="hosts: files\n")
    up.table = {"unlisted.test.": ["192.0.2.41"]}
    assert a_reply("listed.test.") == "10.9.9.9"
    assert a_reply("unlisted.test.") == "NXDOMAIN"
    assert d.wait_stdout("^lookup ") == "lookup unlisted.test: no such host"
    assert up.received == []


def test_silent_upstream_times_out_per_try(setup):
    d, up = setup()
    up.respond = lambda q, raw: []
    start = time.monotonic()
    assert a_reply("silent.test.") == "SERVFAIL"
    assert 0.9 < time.monotonic() - start < 4
    line = d.wait_stdout("^lookup ")
    assert re.fullmatch(r"lookup silent\.test on 127\.0\.0\.1:53: read udp "
                        r"127\.0\.0\.1:\d+->127\.0\.0\.1:5300: i/o timeout", line)


def test_no_resolv_conf_uses_the_two_default_entries(setup):
    d, up = setup(resolv_conf=None)
    up.respond = lambda q, raw: []
    assert a_reply("silent.test.", timeout=40) == "SERVFAIL"
    line = d.wait_stdout("^lookup ", timeout=30)
    assert line.startswith("lookup silent.test on [::1]:53: read udp ")
    assert line.endswith("->127.0.0.1:5300: i/o timeout")
    assert len(up.received) == 8  # two passes over two entries, for A and for AAAA


def test_servfail_uses_every_try(setup):
    d, up = setup("nameserver 127.0.0.1\noptions timeout:1 attempts:2\n")

    def servfail(q, raw):
        r = dns.message.make_response(q)
        r.set_rcode(dns.rcode.SERVFAIL)
        return [r.to_wire()]

    up.respond = servfail
    assert a_reply("sf.test.") == "SERVFAIL"
    assert d.wait_stdout("^lookup ") == "lookup sf.test on 127.0.0.1:53: server misbehaving"
    assert len(up.received) == 4


def test_search_list_and_dot_threshold_order(setup):
    d, up = setup("nameserver 127.0.0.1\nsearch corp.test lab.test\n"
                  "options timeout:1 attempts:1 ndots:2\n")
    assert a_reply("host.x.") == "NXDOMAIN"  # one dot, below ndots:2: suffixed names first
    names = [n for n, t in asked(up) if t == "A"]
    assert names == ["host.x.corp.test.", "host.x.lab.test.", "host.x."]
    assert d.wait_stdout("^lookup ").startswith("lookup host.x on 127.0.0.1:53: ")


def test_a_name_error_with_aaaa_success_gives_the_ipv6_address(setup):
    d, up = setup()
    up.table = {}

    def only_aaaa(q, raw):
        r = dns.message.make_response(q)
        if q.question[0].rdtype == dns.rdatatype.AAAA:
            r.answer.append(dns.rrset.from_text(q.question[0].name, 60, "IN", "AAAA", "2001:db8::9"))
        else:
            r.set_rcode(dns.rcode.NXDOMAIN)
        return [r.to_wire()]

    up.respond = only_aaaa
    assert a_reply("six.test.") == "NODATA"  # an IPv6 address cannot be an A answer
    assert error_lines(d) == []


def test_wrong_replies_are_ignored_until_the_right_one(setup):
    d, up = setup("nameserver 127.0.0.1\noptions timeout:2 attempts:1\n")

    def noisy(q, raw):
        good = dns.message.make_response(q)
        if q.question[0].rdtype == dns.rdatatype.A:
            good.answer.append(dns.rrset.from_text(q.question[0].name, 60, "IN", "A", "192.0.2.8"))
        wrong_id = dns.message.make_response(q)
        wrong_id.id = (q.id + 1) % 65536
        wrong_id.answer.append(dns.rrset.from_text(q.question[0].name, 60, "IN", "A", "6.6.6.6"))
        other = dns.message.make_query("other.test.", q.question[0].rdtype)
        other.id = q.id
        other_reply = dns.message.make_response(other)
        not_reply = dns.message.make_query(q.question[0].name, q.question[0].rdtype)
        not_reply.id = q.id
        return [wrong_id.to_wire(), other_reply.to_wire(), not_reply.to_wire(), good.to_wire()]

    up.respond = noisy
    assert a_reply("noisy.test.") == "192.0.2.8"


def test_truncated_reply_is_asked_again_from_a_new_socket(setup):
    d, up = setup()

    def truncating(q, raw):
        r = dns.message.make_response(q)
        r.flags |= dns.flags.TC
        if q.question[0].rdtype == dns.rdatatype.A:
            r.answer.append(dns.rrset.from_text(q.question[0].name, 60, "IN", "A", "192.0.2.9"))
        return [r.to_wire()]

    up.respond = truncating
    assert a_reply("tc.test.") == "192.0.2.9"
    a_queries = [(raw, src) for raw, src in up.received if raw[-15:-13] == b"\x00\x01"]
    assert len(a_queries) == 2
    (first, src1), (second, src2) = a_queries
    assert first == second and src1 != src2


def test_trust_ad_sets_ad_in_every_query(setup):
    d, up = setup("nameserver 127.0.0.1\noptions timeout:1 attempts:1 trust-ad\n")
    up.table = {"ad.test.": ["192.0.2.2"]}
    a_reply("ad.test.")
    assert up.queries() and all(q.flags & dns.flags.AD for q in up.queries())


def test_rotate_starts_queries_at_different_entries(setup):
    d, up = setup("nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n"
                  "options timeout:1 attempts:1 rotate single-request\n")
    up.respond = lambda q, raw: []
    assert a_reply("r1.test.", timeout=20) == "SERVFAIL"
    entries = re.findall(r" on (\S+):", d.wait_stdout("^lookup r1"))
    assert entries and all(src[0] == "127.0.0.1" for _, src in up.received)
    a_reply("r2.test.", timeout=20)
    second = re.findall(r" on (\S+):", d.wait_stdout("^lookup r2"))
    assert entries != second


def test_onion_names_are_never_sent(setup):
    d, up = setup()
    up.table = {"after.test.": ["192.0.2.8"]}
    assert a_reply("hidden.onion.") == "NODATA"  # no candidate is left to ask
    # A name asked after it reaches the upstream, and is the first thing that does.
    assert a_reply("after.test.") == "192.0.2.8"
    assert {name for name, _ in asked(up)} == {"after.test."} and error_lines(d) == []


# What the upstream says, and what the client then gets: NODATA for a name that exists without
# an IPv4 address, NXDOMAIN only when every candidate's queries said the name does not exist,
# SERVFAIL for every failure to learn it; over UDP and over TCP. The failure line stays.
@pytest.mark.parametrize("network", ["udp", "tcp"])
@pytest.mark.parametrize("case,a,aaaa,search,expected,line", [
    ("no records", "empty", "empty", "nxdomain", "NODATA", "no such host"),
    ("only ipv6", "empty", "v6", "nxdomain", "NODATA", None),
    ("nxdomain everywhere", "nxdomain", "nxdomain", "nxdomain", "NXDOMAIN", "no such host"),
    ("suffixed name exists", "nxdomain", "nxdomain", "empty", "NODATA", "no such host"),
    ("servfail", "servfail", "servfail", "nxdomain", "SERVFAIL", "server misbehaving"),
    ("refused rcode", "refused", "refused", "nxdomain", "SERVFAIL", "server misbehaving"),
    # The A query times out after the AAAA query's NXDOMAIN: its text is the one kept.
    ("a silent", "silent", "nxdomain", "nxdomain", "SERVFAIL", r"read udp \S+: i/o timeout"),
])
def test_failures_reach_the_client_honestly(start_daemon, etc_files, upstream, network, case, a,
                                            aaaa, search, expected, line):
    etc_files(resolv_conf="nameserver 127.0.0.1\nsearch s.test\noptions timeout:1 attempts:1\n",
              hosts=HOSTS, nsswitch="hosts: files dns\n")
    up = upstream(port=PORT)

    def respond(q, raw):
        question = q.question[0]
        says = search
        if question.name.to_text() == "name.test.":
            says = a if question.rdtype == dns.rdatatype.A else aaaa
        r = dns.message.make_response(q)
        if says == "silent":
            return []
        if says in ("nxdomain", "servfail", "refused"):
            r.set_rcode(dns.rcode.from_text(says.upper()))
        if says == "v6":
            r.answer.append(dns.rrset.from_text(question.name, 60, "IN", "AAAA", "2001:db8::1"))
        return [r.to_wire()]

    up.respond = respond
    d = start_daemon(config(port=53, network=network, upstream=("127.0.0.1", PORT)), wait_port=53,
                     wait_net=network)
    assert a_reply("name.test.", tcp=network == "tcp") == expected, case
    d.wait_stdout(r"  =>  name\.test$")
    if line:
        assert re.fullmatch(r"lookup name\.test on 127\.0\.0\.1:53: " + line,
                            d.wait_stdout("^lookup "))
    else:
        assert error_lines(d) == []


# No upstream to reach: the port refuses, or no port is set (port 0).
@pytest.mark.parametrize("port,cause", [(PORT, "connection refused"), (0, "connection refused")])
def test_an_upstream_that_cannot_be_reached_gives_servfail(start_daemon, etc_files, port, cause):
    etc_files(resolv_conf="nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", hosts=HOSTS,
              nsswitch="hosts: files dns\n")
    upstream_config = ("127.0.0.1", port) if port else None
    d = start_daemon(config(port=53, upstream=upstream_config), wait_port=53)
    assert a_reply("gone.test.") == "SERVFAIL"
    assert d.wait_stdout("^lookup ").endswith(f":{port}: read: {cause}")
