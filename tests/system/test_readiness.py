"""Readiness reports to a service manager: a datagram socket of the test's own stands in for
it as NOTIFY_SOCKET."""

import socket
import time
import urllib.request

import pytest

from conftest import Daemon, config, listening, query, wait_for


@pytest.fixture
def manager(tmp_path, monkeypatch):
    """A socket that collects the daemon's notification datagrams."""
    path = tmp_path / "notify"
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(str(path))
    monkeypatch.setenv("NOTIFY_SOCKET", str(path))
    yield s
    s.close()


def receive(s, timeout, until=lambda m: "READY=1" in m):
    """The datagrams, each as a list of lines, up to the first for which `until` holds, or those
    that arrive within `timeout` seconds."""
    messages = []
    deadline = time.monotonic() + timeout
    while (left := deadline - time.monotonic()) > 0:
        s.settimeout(left)
        try:
            messages.append(s.recv(4096).decode().split("\n"))
        except socket.timeout:
            break
        if until(messages[-1]):
            break
    return messages


def start(workdir, text):
    workdir.mkdir()
    (workdir / "dns.yml").write_text(text)
    return Daemon(workdir)


def test_ready_once_both_listeners_answer(tmp_path, manager):
    d = start(tmp_path / "run", config(port=5353, type_a={"a.test": "10.0.0.1"}))
    try:
        messages = receive(manager, 10)
        assert messages and "READY=1" in messages[-1], messages
        # When READY=1 arrives both ports must answer at once: no waiting for them here.
        assert query("a.test.", port=5353).answer[0][0].address == "10.0.0.1"
        with urllib.request.urlopen("http://127.0.0.1:80/", timeout=3) as reply:
            assert reply.read() == b"Hello, World!"
        assert messages[-1] == ["READY=1", "STATUS=Serving DNS on :5353 over udp and HTTP on :80"]
        assert sum("READY=1" in m for m in messages) == 1
    finally:
        d.stop()


@pytest.mark.parametrize("text,failure", [
    (config(port=5353, network="bogus"), "dns: bad network"),
    (config(port=70000), "listen udp :70000: invalid port 70000"),
])
def test_no_ready_when_the_dns_listener_fails(tmp_path, manager, text, failure):
    d = start(tmp_path / "run", text)
    try:
        wait_for(lambda: listening(80, "tcp"), 10, "port 80")
        d.wait_stdout(failure)
        # Whichever listener's outcome comes first, the status once both are known is the last
        # one: READY=1 can no longer follow it.
        final = f"STATUS=DNS listener failed: {failure}; serving HTTP on :80"
        messages = receive(manager, 10, until=lambda m: final in m)
        assert messages and messages[-1] == [final], messages
        assert not any("READY=1" in m for m in messages), messages
        assert d.proc.poll() is None  # HTTP keeps serving, as without a manager
    finally:
        d.stop()


def test_stopping_is_sent_at_the_interrupt(tmp_path, manager):
    d = start(tmp_path / "run", config(port=5353))
    try:
        assert "READY=1" in receive(manager, 10)[-1]
        d.interrupt()
        assert d.wait_exit() == 0
        manager.settimeout(5)
        assert manager.recv(4096).decode() == "STOPPING=1"
    finally:
        d.stop()
