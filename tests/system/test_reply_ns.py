"""The reply frame shared by both handlers, seen through NS answers."""

import re

import dns.exception
import dns.flags
import dns.message
import dns.name
import dns.opcode
import dns.rdataclass
import dns.rdatatype
import pytest

from check import authoritative_answer, flag_bits, make_header, question_bytes
from conftest import config, launch, query, raw_udp

DEFAULT_NS = "ns1.yamldns.local."
ELAPSED = r"(0s|\d+ns|\d+(\.\d{1,3})?µs|\d+(\.\d{1,6})?ms|\d+(\.\d{1,9})?s)"
LONG_LABELS = ".".join(["x" * 63] * 3) + ".long"   # 196 characters
NS_TABLE = {
    "zone.test": "ns.zone.test.",
    "nodot.test": "ns.nodot.test",
    "empty.test": "",
    LONG_LABELS: ".".join(["n" * 63] * 3) + ".host.",
}


@pytest.fixture(scope="module")
def daemon_module(tmp_path_factory):
    d = launch(tmp_path_factory.mktemp("ns"), config(port=53, type_ns=NS_TABLE), wait_port=53)
    yield d
    d.stop()


def ns_query(name, rdtype="NS", **kw):
    return query(name, rdtype, **kw)


def test_unknown_name_gets_the_default_name_server(daemon_module):
    msg = ns_query("a.b.c.")
    rrset = authoritative_answer(msg, dns.rdatatype.NS)
    assert rrset.name == dns.name.from_text("a.b.c.") and rrset[0].target.to_text() == DEFAULT_NS
    line = daemon_module.wait_stdout(r"  =>  a\.b\.c$")
    assert re.fullmatch(ELAPSED + r"  =>  a\.b\.c", line)


def test_table_entry_is_used(daemon_module):
    assert ns_query("zone.test.").answer[0][0].target.to_text() == "ns.zone.test."


def test_table_lookup_ignores_letter_case_and_capitals_are_kept(daemon_module):
    wire, _ = raw_udp(dns.message.make_query("ZoNe.TeSt.", "NS").to_wire())
    rrset = authoritative_answer(dns.message.from_wire(wire), dns.rdatatype.NS)
    assert rrset[0].target.to_text() == "ns.zone.test."
    assert wire.count(b"\x04ZoNe\x04TeSt\x00") == 2  # question and owner keep the capitals
    daemon_module.wait_stdout(r"  =>  ZoNe\.TeSt$")


@pytest.mark.parametrize("flags,rd,cd", [(dns.flags.RD | dns.flags.CD, True, True), (0, False, False)])
def test_query_copies_rd_and_cd(daemon_module, flags, rd, cd):
    q = dns.message.make_query("x.test.", "NS")
    q.flags = flags
    msg = dns.query.udp(q, "127.0.0.1", port=53, timeout=3)
    assert bool(msg.flags & dns.flags.RD) == rd and bool(msg.flags & dns.flags.CD) == cd
    assert msg.flags & dns.flags.AA and not msg.flags & dns.flags.RA


def test_notify_gets_opcode_4_without_rd_and_cd(daemon_module):
    raw = make_header(0x5151, 0x2000 | 0x0100 | 0x0010) + question_bytes(qtype=2)
    reply, _ = raw_udp(raw)
    bits = flag_bits(reply)
    assert bits["opcode"] == 4 and not bits["rd"] and not bits["cd"] and bits["aa"]
    assert bits["rcode"] == 0
    assert dns.message.from_wire(reply).answer[0].rdtype == dns.rdatatype.NS


def test_opt_is_dropped_and_ad_tc_z_are_cleared(daemon_module):
    q = dns.message.make_query("x.test.", "NS", use_edns=0, payload=1232)
    raw = bytearray(q.to_wire())
    raw[2] |= 0x02  # TC
    raw[3] |= 0x60  # Z and AD
    reply, _ = raw_udp(bytes(raw))
    bits = flag_bits(reply)
    assert not bits["tc"] and not bits["z"] and not bits["ad"]
    assert reply[10:12] == b"\x00\x00"  # ARCOUNT 0


def test_root_query_has_root_owner_and_empty_name_on_console(daemon_module):
    msg = ns_query(".")
    assert authoritative_answer(msg, dns.rdatatype.NS).name == dns.name.root
    line = daemon_module.wait_stdout(r"=>  $")
    assert re.fullmatch(ELAPSED + r"  =>  ", line)


def test_escaped_final_dot_is_part_of_the_last_label(daemon_module):
    name = dns.name.Name([b"a", b"b."]).concatenate(dns.name.root)
    msg = ns_query(name)
    assert msg.answer[0].name == name
    daemon_module.wait_stdout(r"  =>  a\.b\\\.$")


@pytest.mark.parametrize("rdclass", ["IN", "CH", "HS"])
def test_any_class_gets_an_in_record_and_the_question_is_repeated(daemon_module, rdclass):
    q = dns.message.make_query("any.test.", "NS", rdclass)
    msg = dns.query.udp(q, "127.0.0.1", port=53, timeout=3)
    assert msg.question[0].rdtype == dns.rdatatype.NS
    assert msg.question[0].rdclass == dns.rdataclass.from_text(rdclass)
    assert authoritative_answer(msg, dns.rdatatype.NS).rdclass == dns.rdataclass.IN


def test_host_without_final_dot_sends_nothing_but_prints_the_line(daemon_module):
    q = dns.message.make_query("nodot.test.", "NS")
    with pytest.raises(dns.exception.Timeout):
        dns.query.udp(q, "127.0.0.1", port=53, timeout=1)
    daemon_module.wait_stdout(r"  =>  nodot\.test$")


def test_empty_host_gives_no_record(daemon_module):
    reply, _ = raw_udp(dns.message.make_query("EMPTY.test.", "NS").to_wire())
    msg = dns.message.from_wire(reply)  # no NS record without a name in it
    assert msg.rcode() == 0 and msg.flags & dns.flags.AA and not msg.answer
    assert msg.question[0].rdtype == dns.rdatatype.NS
    daemon_module.wait_stdout(r"  =>  EMPTY\.test$")


def test_reply_over_512_bytes_goes_out_whole_over_udp(daemon_module):
    q = dns.message.make_query(LONG_LABELS + ".", "NS")
    reply, _ = raw_udp(q.to_wire())
    assert len(reply) > 512 and not flag_bits(reply)["tc"]
    msg = dns.message.from_wire(reply)
    assert msg.answer[0][0].target.to_text() == NS_TABLE[LONG_LABELS]

