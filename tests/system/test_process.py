"""Start-up, console conventions, signals and exit statuses of the whole process."""

import os
import re
import signal
import socket
import subprocess

import pytest

from conftest import CLEAR_SCREEN, config, query, wait_for

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def test_stderr_starts_with_clear_screen_then_logger_lines(start_daemon):
    d = start_daemon(config(port=53), wait_port=53)
    d.wait_stderr("Starting HTTP server on port 80")
    assert d.err.data.startswith(CLEAR_SCREEN)
    rest = d.err.data[len(CLEAR_SCREEN):].decode()
    assert re.fullmatch(LOG_PREFIX + r"Starting HTTP server on port 80\n", rest)


def test_started_line_shows_the_configured_port(start_daemon):
    d = start_daemon(config(port=5353), wait_port=5353)
    assert d.wait_stdout("^DNS server started at ") == "DNS server started at :5353"


@pytest.mark.parametrize("interrupts", [1, 2])
def test_interrupt_logs_one_shutdown_line_and_exits_0(start_daemon, interrupts):
    d = start_daemon(config(port=53, type_a={"a.test": "10.0.0.1"}), wait_port=53)
    assert query("a.test.").answer  # serving
    for _ in range(interrupts):
        d.interrupt()
    assert d.wait_exit() == 0
    d.err.join()
    shutdowns = re.findall(LOG_PREFIX + r"Shutting down the server\.\.\.\n", d.err.text())
    assert len(shutdowns) == 1


def test_terminate_kills_without_shutdown_line(start_daemon):
    d = start_daemon(config(port=53), wait_port=53)
    d.signal(signal.SIGTERM)
    assert d.wait_exit() == -signal.SIGTERM
    d.err.join()
    assert "Shutting down" not in d.err.text()


def test_quit_dumps_threads_and_exits_2(start_daemon):
    d = start_daemon(config(port=53), wait_port=53)
    d.signal(signal.SIGQUIT)
    assert d.wait_exit() == 2
    d.err.join()
    assert "SIGQUIT" in d.err.text()
    assert re.search(r"thread \d+ \[", d.err.text())


@pytest.mark.parametrize("sig", [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM])
def test_user_and_alarm_signals_have_no_effect(start_daemon, sig):
    d = start_daemon(config(port=53, type_a={"a.test": "10.0.0.1"}), wait_port=53)
    d.signal(sig)
    assert query("a.test.").answer[0][0].address == "10.0.0.1"
    assert d.proc.poll() is None


def test_closed_stdout_pipe_kills_with_sigpipe_at_first_line(start_daemon):
    read_end, write_end = os.pipe()
    os.close(read_end)
    d = start_daemon(config(port=53), stdout=write_end, http=False)
    os.close(write_end)
    assert d.wait_exit() == -signal.SIGPIPE
    d.err.join()
    assert d.err.data.startswith(CLEAR_SCREEN)  # the clear-screen write itself never kills


def test_stderr_to_a_file_begins_with_clear_screen(start_daemon, tmp_path):
    with open(tmp_path / "err", "wb") as err:
        d = start_daemon(config(port=53), stdout=subprocess.DEVNULL, stderr=err, http=False)
    wait_for(lambda: b"Starting HTTP" in (tmp_path / "err").read_bytes(), 10, "log line")
    d.interrupt()
    assert d.wait_exit() == 0
    data = (tmp_path / "err").read_bytes()
    assert data.startswith(CLEAR_SCREEN + b"20")
    assert data.endswith(b"Shutting down the server...\n")


def test_taken_port_80_ends_the_process_with_status_1(start_daemon):
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as taken:
        taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        taken.bind(("::", 80))
        taken.listen()
        d = start_daemon(config(port=53), http=False)
        assert d.wait_exit() == 1
    d.err.join()
    lines = d.err.text()[len(CLEAR_SCREEN):].splitlines()
    assert re.fullmatch(LOG_PREFIX + "Starting HTTP server on port 80", lines[0])
    assert re.fullmatch(LOG_PREFIX + "Failed to start HTTP server: listen tcp :80: bind: "
                        "address already in use", lines[1])


def test_dns_listener_failure_keeps_http_running(start_daemon):
    d = start_daemon(config(port=53, network="unix"))
    d.wait_stdout("bad network")
    assert d.out.lines()[:2] == ["DNS server started at :53", "dns: bad network"]
    out = subprocess.run(["curl", "-s", "http://127.0.0.1/"], capture_output=True, timeout=10)
    assert out.stdout == b"Hello, World!"
    d.interrupt()
    assert d.wait_exit() == 0


def test_missing_port_listens_on_a_free_port(start_daemon):
    d = start_daemon("network: udp\n")
    assert d.wait_stdout("^DNS server started at ") == "DNS server started at :0"


def open_file_limits(pid):
    with open(f"/proc/{pid}/limits") as f:
        line = next(l for l in f if l.startswith("Max open files"))
    return [int(v) if v.isdigit() else v for v in line.split()[3:5]]


@pytest.mark.parametrize("given, running", [
    ("256:4096", [4096, 4096]),  # the soft limit rises to the hard one
    ("512", [512, 512]),  # where they are equal nothing changes
])
def test_soft_descriptor_limit_rises_to_the_hard_limit(start_daemon, given, running):
    d = start_daemon(config(port=53), wait_port=53, prefix=["prlimit", f"--nofile={given}", "--"])
    assert open_file_limits(d.proc.pid) == running
