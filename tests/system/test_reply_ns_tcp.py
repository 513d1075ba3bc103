"""NS answers over TCP, the second transport that does the same job as UDP: the table, the
default name server, the question's letters kept, a long reply and a host that gives no record."""

import re

import dns.flags
import dns.rdatatype
import pytest

from check import authoritative_answer
from conftest import config, launch, query
from test_reply_ns import DEFAULT_NS, LONG_LABELS, NS_TABLE


@pytest.fixture(scope="module")
def tcp_daemon(tmp_path_factory):
    d = launch(tmp_path_factory.mktemp("ns_tcp"), config(port=53, network="tcp", type_ns=NS_TABLE),
               wait_port=53, wait_net="tcp")
    yield d
    d.stop()


@pytest.mark.parametrize("name,target", [
    ("zone.test.", "ns.zone.test."),
    ("ZoNe.TeSt.", "ns.zone.test."),
    ("a.b.c.", DEFAULT_NS),
    (LONG_LABELS + ".", NS_TABLE[LONG_LABELS]),
    ("empty.test.", None),
], ids=["table", "capitals", "default", "long", "no_record"])
def test_ns_answers_over_tcp(tcp_daemon, name, target):
    msg = query(name, "NS", tcp=True, timeout=5)
    assert msg.question[0].name.to_text() == name
    if target is None:
        assert msg.rcode() == 0 and msg.flags & dns.flags.AA and not msg.answer
    else:
        rrset = authoritative_answer(msg, dns.rdatatype.NS)
        assert rrset.name.to_text() == name and rrset[0].target.to_text() == target
    tcp_daemon.wait_stdout(r"  =>  " + re.escape(name[:-1]) + "$")
