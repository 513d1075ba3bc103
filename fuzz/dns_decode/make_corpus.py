"""Writes the seed messages of the dns_decode fuzz target into corpus/."""
import pathlib
import struct


def name(*labels):
    return b"".join(bytes([len(l)]) + l for l in labels) + b"\0"


def header(qd, an=0, ns=0, ar=0, flags=0x0100, ident=0x1234):
    return struct.pack(">6H", ident, flags, qd, an, ns, ar)


def record(owner, rtype, rdata, rclass=1, ttl=3600):
    return owner + struct.pack(">HHIH", rtype, rclass, ttl, len(rdata)) + rdata


QUESTION = name(b"www", b"example", b"com")
OPT = record(b"\0", 41, struct.pack(">HH", 10, 8) + b"\x01" * 8, rclass=1232, ttl=0)
TSIG = record(name(b"key"), 250, name(b"hmac-sha256") + b"\0" * 6 + struct.pack(">HH", 300, 4)
              + b"\xaa" * 4 + struct.pack(">HHH", 0x1234, 0, 0), rclass=255, ttl=0)
POINTER = b"\xc0\x0c"

SEEDS = {
    "query_a": header(1) + QUESTION + struct.pack(">HH", 1, 1),
    "query_ns_opt": header(1, ar=1, flags=0x0110) + QUESTION + struct.pack(">HH", 2, 1) + OPT,
    "notify": header(1, flags=0x2000) + name(b"Zone", b"Test") + struct.pack(">HH", 6, 1),
    "question_name_only": header(1) + name(b"a\\ b.c"),
    "question_name_type": header(1) + name(b"\x00\xff") + struct.pack(">H", 28),
    "query_tsig": header(1, ar=1) + QUESTION + struct.pack(">HH", 1, 1) + TSIG,
    "response": header(1, an=3, ns=1, flags=0x8580) + QUESTION + struct.pack(">HH", 15, 1)
    + record(POINTER, 15, struct.pack(">H", 10) + b"\x04mail" + POINTER)
    + record(POINTER, 1, b"\x7f\x00\x00\x01")
    + record(POINTER, 16, b"\x05hello\x05world")
    + record(POINTER, 6, POINTER + name(b"host") + b"\0" * 20),
    "srv_aaaa": header(1, an=2) + QUESTION + struct.pack(">HH", 33, 1)
    + record(POINTER, 33, struct.pack(">HHH", 1, 2, 53) + POINTER)
    + record(POINTER, 28, b"\x20\x01" + b"\0" * 14),
}

corpus = pathlib.Path(__file__).parent / "corpus"
corpus.mkdir(exist_ok=True)
for seed_name, data in SEEDS.items():
    (corpus / seed_name).write_bytes(data)
