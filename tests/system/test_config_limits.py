"""dns.yml files that would cost the daemon its start-up: a file whose decoded form is many
times its size, a big legitimate table, and names that are no regular file."""

import os
import pathlib
import socket
import subprocess

import pytest

from conftest import BIN, Daemon, query

SANITIZER = bool(os.environ.get("YAMLDNS_SANITIZER"))
CHECKCONF = os.environ.get(
    "YAMLDNS_CHECKCONF", str(pathlib.Path(BIN).parent / "checkconf/yamldns-checkconf"))
VALID = "port: 5353\nnetwork: udp\nrecords:\n  type_a:\n    web.test: 10.1.1.1\n"


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_file_that_decodes_to_far_more_than_its_size_is_refused_within_its_budget(start_daemon):
    # A valid configuration and one long flow list under a key nothing reads: 3 MB of text,
    # one and a half million values, which would take about 130 MB.
    hostile = VALID + "x: [" + "1," * 1_500_000 + "1]\n"
    d = start_daemon(hostile)
    # Refused whole, as any broken file: every key absent.
    assert d.wait_stdout("^DNS", timeout=20) == "DNS server started at :0"
    d.wait_stdout("^dns: bad network$")
    assert d.proc.poll() is None
    if not SANITIZER:
        # The decode stops at 24 times the file size (72 MiB); the file itself and the
        # daemon's own memory come on top.
        assert peak_rss_kib(d.proc.pid) < 100 * 1024


def test_checker_says_the_file_takes_too_much_memory_and_where(tmp_path):
    # A list of small maps: the values built from it run out of the budget part way along it.
    (tmp_path / "dns.yml").write_text(VALID + "x: [" + "{a: 1}," * 300_000 + "{}]\n")
    done = subprocess.run([CHECKCONF], cwd=tmp_path, capture_output=True, text=True, timeout=20)
    assert done.returncode == 1
    assert done.stderr.startswith("dns.yml:6:")  # on the line of the long list
    assert done.stderr.rstrip().endswith(
        ": error: the document takes more memory than its size allows")


def test_big_table_within_its_budget_is_served(start_daemon):
    names = 100_000
    table = "".join(f"    host{i}.example.test: 10.{i >> 16}.{i >> 8 & 255}.{i & 255}\n"
                    for i in range(names))
    d = start_daemon("port: 5353\nnetwork: udp\nrecords:\n  type_a:\n" + table, wait_port=5353)
    assert d.wait_stdout("^DNS") == "DNS server started at :5353"
    for i in (0, 54_321, names - 1):
        reply = query(f"host{i}.example.test.", port=5353)
        assert reply.answer[0][0].address == f"10.{i >> 16}.{i >> 8 & 255}.{i & 255}"


class FilledFifo:
    """A FIFO holding a valid configuration, held open for reading and writing by the test, so
    that its bytes wait in the pipe: a reader would take them and serve port 5353."""

    def __init__(self, path):
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        os.write(self.fd, VALID.encode())

    def close(self):
        try:
            # Every byte still waits in the pipe: nothing read from it.
            assert os.read(self.fd, 4096).decode() == VALID
        finally:
            os.close(self.fd)


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(str(path))
    return s


def make_device_link(path):
    os.symlink("/dev/zero", path)


# Passed over at once: a FIFO is neither waited on for a writer nor read, and the endless device
# is not read; either would hold the start past the generous wait for the first line.
@pytest.mark.parametrize("make", [FilledFifo, make_socket, make_device_link],
                         ids=["fifo", "socket", "link_to_device"])
def test_name_that_is_no_regular_file_is_passed_over_at_once(tmp_path, make, start_daemon):
    workdir = tmp_path / "run"
    workdir.mkdir()
    keep = make(workdir / "dns.yml")
    d = Daemon(workdir)
    try:
        assert d.wait_stdout("^DNS", timeout=20) == "DNS server started at :0"
        d.wait_stdout("^dns: bad network$")
        assert d.proc.poll() is None
    finally:
        d.stop()
        if keep is not None:
            keep.close()
