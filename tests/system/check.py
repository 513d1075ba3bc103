"""Small assertions on raw DNS replies."""

import struct

import dns.flags
import dns.message
import dns.opcode
import dns.rcode


def header(raw):
    """(id, flags, qdcount, ancount, nscount, arcount) of a raw message."""
    return struct.unpack("!6H", raw[:12])


def make_header(id=0x1234, flags=0x0100, qd=1, an=0, ns=0, ar=0):
    return struct.pack("!6H", id, flags, qd, an, ns, ar)


def question_bytes(name=b"\x01a\x04test\x00", qtype=1, qclass=1):
    return name + struct.pack("!HH", qtype, qclass)


def flag_bits(raw):
    flags = header(raw)[1]
    return {
        "qr": bool(flags & 0x8000), "opcode": (flags >> 11) & 0xF, "aa": bool(flags & 0x0400),
        "tc": bool(flags & 0x0200), "rd": bool(flags & 0x0100), "ra": bool(flags & 0x0080),
        "z": bool(flags & 0x0040), "ad": bool(flags & 0x0020), "cd": bool(flags & 0x0010),
        "rcode": flags & 0xF,
    }


def rejection(raw, rcode, opcode=0, questions=0):
    """Asserts a self-made rejection reply and returns its flag bits."""
    bits = flag_bits(raw)
    assert bits["qr"] and not bits["aa"] and not bits["z"]
    assert bits["rcode"] == rcode and bits["opcode"] == opcode
    _, _, qd, an, ns, ar = header(raw)
    assert (qd, an, ns, ar) == (questions, 0, 0, 0)
    return bits


def authoritative_answer(msg, rdtype):
    """Asserts the one-record authoritative reply of a handler and returns the record's rrset."""
    assert msg.rcode() == dns.rcode.NOERROR
    assert msg.flags & dns.flags.AA and msg.flags & dns.flags.QR
    assert not msg.flags & dns.flags.RA and not msg.flags & dns.flags.TC
    assert len(msg.question) == 1 and len(msg.answer) == 1
    assert not msg.authority and not msg.additional and msg.edns < 0
    rrset = msg.answer[0]
    assert rrset.rdtype == rdtype and rrset.rdclass == 1 and rrset.ttl == 3600 and len(rrset) == 1
    return rrset
