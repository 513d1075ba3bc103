"""The HTTP greeting on port 80, with curl and raw sockets."""

import pathlib
import re
import select
import socket
import subprocess
import threading
import time

import pytest

from conftest import config, launch, wait_for

DATE = r"Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT\r\n"
GREETING_HEADERS = DATE + r"Content-Length: 13\r\nContent-Type: text/plain; charset=utf-8\r\n"


@pytest.fixture(scope="module")
def http(tmp_path_factory):
    d = launch(tmp_path_factory.mktemp("http"), config(port=53))
    yield d
    d.stop()


def tcp_queues(ports):
    """(send queue, receive queue) in bytes of the loopback TCP connection between the ports
    (local, remote), from /proc/net/tcp*; the server's end may be an IPv6 socket."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            local, remote = (int(f.rsplit(":", 1)[1], 16) for f in fields[1:3])
            if (local, remote) == ports and fields[3] == "01":
                return tuple(int(q, 16) for q in fields[4].split(":"))
    return 0, 0


def read_until(s, until, timeout):
    """What `s` gives until `until(data)` holds; and whether the server closed first."""
    s.settimeout(timeout)
    data = b""
    while not until(data):
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return data, False
        if not chunk:
            return data, True
        data += chunk
    return data, False


def ends_with(suffix, count=1):
    return lambda data: data.endswith(suffix) and data.count(suffix) >= count


def exchange(request, until=None, timeout=10):
    """Sends raw request bytes and returns (what comes back, whether the server closed). Without
    `until` it reads until the server closes; with it, until `until(data)` holds, and then asks
    once more on the connection, over HTTP/1.0 (closed after its reply), to learn whether the
    server kept it open. `timeout` guards each read."""
    with socket.create_connection(("127.0.0.1", 80), timeout=timeout) as s:
        s.sendall(request)
        if until is None:
            return read_until(s, lambda data: False, timeout)
        data, closed = read_until(s, until, timeout)
        if closed:
            return data, True
        try:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            again, _ = read_until(s, ends_with(b"Hello, World!"), timeout)
        except OSError:
            return data, True
        return data, not again.startswith(b"HTTP/1.0 200 OK\r\n")


def test_curl_gets_the_greeting(http):
    out = subprocess.run(["curl", "-si", "http://127.0.0.1/"], capture_output=True, timeout=10)
    assert re.fullmatch(rb"HTTP/1.1 200 OK\r\n" + GREETING_HEADERS.encode() + rb"\r\nHello, World!",
                        out.stdout)


def test_two_requests_on_one_connection_in_order(http):
    req = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
    data, closed = exchange(req * 2, ends_with(b"Hello, World!", 2))
    reply = r"HTTP/1.1 200 OK\r\n" + GREETING_HEADERS + r"\r\nHello, World!"
    assert re.fullmatch((reply * 2).encode(), data) and not closed


@pytest.mark.parametrize("request_bytes", [
    b"POST /any/path?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
    b"DELETE / HTTP/1.1\r\nHost: h\r\n\r\n",
    b"GET /a/b/ HTTP/1.1\r\nHost: anything.example:8080\r\n\r\n",
])
def test_every_method_path_and_host_gets_the_greeting(http, request_bytes):
    data, closed = exchange(request_bytes, ends_with(b"Hello, World!"))
    assert data.startswith(b"HTTP/1.1 200 OK\r\n") and data.endswith(b"\r\n\r\nHello, World!")
    assert not closed


def test_head_gets_the_headers_without_body(http):
    data, closed = exchange(b"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", ends_with(b"\r\n\r\n"))
    assert re.fullmatch((r"HTTP/1.1 200 OK\r\n" + GREETING_HEADERS + r"\r\n").encode(), data)
    assert not closed  # and no body came before the next reply


@pytest.mark.parametrize("target,location", [("/a//b", "/a/b"), ("/a/../b?x=1", "/b?x=1")])
def test_unclean_paths_are_redirected(http, target, location):
    data, _ = exchange(f"GET {target} HTTP/1.1\r\nHost: h\r\n\r\n".encode(),
                       ends_with(b"Moved Permanently</a>.\n\n"))
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 301 Moved Permanently\r\n")
    assert f"Location: {location}\r\n".encode() in head + b"\r\n"
    assert b"Content-Type: text/html; charset=utf-8" in head
    assert body == f'<a href="{location}">Moved Permanently</a>.\n\n'.encode()


def test_options_star(http):
    data, _ = exchange(b"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", ends_with(b"\r\n\r\n"))
    assert data.startswith(b"HTTP/1.1 200 OK\r\n") and b"Content-Length: 0\r\n" in data
    assert data.endswith(b"\r\n\r\n")


PLAIN = b"Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


@pytest.mark.parametrize("request_bytes,reply", [
    (b"GET / HTTP/1.1\r\n\r\n",
     b"HTTP/1.1 400 Bad Request: missing required Host header\r\n" + PLAIN +
     b"400 Bad Request: missing required Host header"),
    (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
     b"HTTP/1.1 400 Bad Request\r\n" + PLAIN + b"400 Bad Request"),
    (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
     b"HTTP/1.1 400 Bad Request: malformed Host header\r\n" + PLAIN +
     b"400 Bad Request: malformed Host header"),
    (b"GET / HTTP/1.1\r\nHost: a\r\nBad@Name: x\r\n\r\n",
     b"HTTP/1.1 400 Bad Request: invalid header name\r\n" + PLAIN +
     b"400 Bad Request: invalid header name"),
    (b"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01b\r\n\r\n",
     b"HTTP/1.1 400 Bad Request: invalid header value\r\n" + PLAIN +
     b"400 Bad Request: invalid header value"),
    (b"GET / HTTP/3.0\r\nHost: a\r\n\r\n",
     b"HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n" + PLAIN +
     b"505 HTTP Version Not Supported: unsupported protocol version"),
    (b"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
     b"HTTP/1.1 501 Not Implemented\r\n" + PLAIN + b"Unsupported transfer encoding"),
    (b"GARBAGE\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n" + PLAIN + b"400 Bad Request"),
])
def test_rejections_are_byte_exact_and_close(http, request_bytes, reply):
    data, closed = exchange(request_bytes)
    assert data == reply and closed


def test_oversized_header_block_gets_431(http):
    big = b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"a" * (1 << 20) + b"\r\n" + b"Y: " + b"b" * 8192 + b"\r\n\r\n"
    data, closed = exchange(big, timeout=10)
    assert data == (b"HTTP/1.1 431 Request Header Fields Too Large\r\n" + PLAIN +
                    b"431 Request Header Fields Too Large") and closed


def test_http10_closes_unless_keep_alive(http):
    data, closed = exchange(b"GET / HTTP/1.0\r\n\r\n")
    assert data.startswith(b"HTTP/1.0 200 OK\r\n") and b"Connection" not in data and closed
    data, closed = exchange(b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                            ends_with(b"Hello, World!"))
    assert b"Connection: keep-alive\r\n" in data and not closed


def test_connection_close_is_honoured(http):
    data, closed = exchange(b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
    assert b"Connection: close\r\n" in data and data.endswith(b"Hello, World!") and closed


def test_expect_100_continue_gets_greeting_and_close(http):
    data, closed = exchange(b"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                            b"Content-Length: 4\r\n\r\n")
    assert b"100 Continue" not in data and b"Connection: close\r\n" in data
    assert data.endswith(b"Hello, World!") and closed


def test_other_expect_gets_417(http):
    data, closed = exchange(b"GET / HTTP/1.1\r\nHost: h\r\nExpect: magic\r\n\r\n")
    assert data.startswith(b"HTTP/1.1 417 Expectation Failed\r\n") and closed


def test_large_declared_body_closes_the_connection(http):
    data, closed = exchange(b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 262144\r\n\r\n")
    assert b"Connection: close\r\n" in data and data.endswith(b"Hello, World!") and closed


# Idle for longer than the 10 s that servers commonly allow; nothing marks the span's end.
@pytest.mark.slow
def test_idle_connection_is_not_timed_out(http):
    with socket.create_connection(("127.0.0.1", 80), timeout=15) as s:
        # Nothing to read all along: a close or stray bytes would end the wait at once.
        assert select.select([s], [], [], 10.5)[0] == []
        s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        s.settimeout(3)
        assert s.recv(65536).startswith(b"HTTP/1.1 200 OK\r\n")


def test_pipelined_replies_survive_a_client_that_reads_late(http):
    # More replies than the socket buffers hold (the send buffer grows to 4 MiB) while the client
    # is not reading: the server's writes stop part way and must resume with the rest, in order
    # and whole. The requests go from a thread of their own, as the server stops reading too.
    count = 50000
    req = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
    size = count * len(exchange(req, ends_with(b"Hello, World!"))[0])
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(20)
        s.connect(("127.0.0.1", 80))
        sender = threading.Thread(target=s.sendall, args=(req * count,), daemon=True)
        sender.start()
        # Every buffer on the way holds bytes: the server waits to write, and reads no more.
        port = s.getsockname()[1]
        wait_for(lambda: (tcp_queues((80, port))[0] > 0 and tcp_queues((port, 80))[0] > 0 and
                          tcp_queues((port, 80))[1] > 0), 20, "the server's writes to stop")
        data = bytearray()
        deadline = time.monotonic() + 20
        while len(data) < size and time.monotonic() < deadline:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
        sender.join(timeout=5)
    reply = rb"HTTP/1.1 200 OK\r\n" + GREETING_HEADERS.encode() + rb"\r\nHello, World!"
    assert len(data) == size and re.fullmatch(b"(?:" + reply + b")*", data)
