"""The operator's listener (monitor.listen): its probes, its read-only rule, its series, and
what a bad value or a taken port does; without the key nothing new listens."""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest

from conftest import BIN, CLEAR_SCREEN, config, interrupt, listening, query, wait_for

CHECKCONF = os.environ.get(
    "YAMLDNS_CHECKCONF", str(pathlib.Path(BIN).parent / "checkconf/yamldns-checkconf"))
MONITOR = 9153
TABLE = {"www.example.test": "10.0.0.10", "*.dev.test": "10.0.1.1"}


def monitored(port=53, listen=f"127.0.0.1:{MONITOR}", **kw):
    return config(port=port, type_a=TABLE, extra=f'monitor:\n  listen: "{listen}"\n', **kw)


def get(path, method="GET", port=MONITOR, timeout=5):
    """(status, headers, body text) of one request to the monitor."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, reply.headers, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()


def logger_lines(d):
    """stderr's logger lines without their date-time prefix."""
    text = d.err.text().removeprefix(CLEAR_SCREEN.decode())
    return [re.sub(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", "", l) for l in text.splitlines()]


def tcp_listeners():
    """Every TCP port something listens on in this namespace."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "0A":
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


@pytest.fixture
def monitor(start_daemon):
    """A daemon serving DNS on 53 with the monitor on MONITOR, both bound."""
    def start(text=None, **streams):
        d = start_daemon(text or monitored(), wait_port=53, **streams)
        wait_for(lambda: listening(MONITOR, "tcp") or d.proc.poll() is not None, 10, "monitor")
        return d
    return start


def test_without_the_key_nothing_new_listens(start_daemon):
    d = start_daemon(config(type_a=TABLE), wait_port=53)
    assert query("www.example.test.").answer[0][0].address == "10.0.0.10"
    assert tcp_listeners() == {80}
    assert not any("onitor" in l for l in logger_lines(d))


def test_probes_answer_once_both_listeners_are_bound(monitor):
    d = monitor()
    wait_for(lambda: get("/ready")[0] == 200, 10, "/ready 200")
    status, headers, body = get("/ready")
    assert (status, body) == (200, "OK\n")
    assert headers["Content-Type"] == "text/plain; charset=utf-8"
    assert get("/health")[::2] == (200, "OK\n")
    # The two listeners start on threads of their own, in either order.
    assert sorted(logger_lines(d)) == ["Starting HTTP server on port 80",
                                       f"Starting monitor on 127.0.0.1:{MONITOR}"]
    # Port 80 is untouched by the second listener.
    with urllib.request.urlopen("http://127.0.0.1:80/metrics", timeout=3) as reply:
        assert reply.read() == b"Hello, World!"


@pytest.mark.parametrize("path", ["/metrics", "/health", "/ready", "/explain?name=a.test", "/",
                                  "/nothing"])
def test_only_get_and_head_are_served(monitor, path):
    monitor()
    get_status, _, get_body = get(path)
    head_status, _, head_body = get(path, "HEAD")
    assert head_status == get_status and head_body == ""
    for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
        status, headers, body = get(path, method)
        assert (status, headers["Allow"], body) == (405, "GET, HEAD", "405 method not allowed\n")


@pytest.mark.parametrize("listen,problem", [
    ("9153", "missing port in address 9153"),
    (":abc", 'port "abc" is not a number from 1 to 65535'),
    (":0", 'port "0" is not a number from 1 to 65535'),
    (":65536", 'port "65536" is not a number from 1 to 65535'),
    ("localhost:9153", 'host "localhost" is not an IP address'),
    ("::1:9153", "too many colons in address ::1:9153"),
])
def test_a_bad_listen_value_is_a_checker_error_and_one_logger_line(start_daemon, tmp_path, listen,
                                                                  problem):
    text = monitored(listen=listen)
    d = start_daemon(text, wait_port=53)
    # The checker reads the same file; its line names the place of the value.
    (tmp_path / "check").mkdir()
    (tmp_path / "check" / "dns.yml").write_text(text)
    checked = subprocess.run([CHECKCONF, "-q"], cwd=tmp_path / "check", capture_output=True,
                             text=True, timeout=10)
    line = text.splitlines().index(f'  listen: "{listen}"') + 1
    assert checked.returncode == 1
    assert [l for l in checked.stderr.splitlines() if "monitor" in l] == [
        f'dns.yml:{line}:11: error: monitor.listen "{listen}": {problem}: the monitor does not start']
    wait_for(lambda: len(logger_lines(d)) >= 2, 10, "logger lines")
    assert query("www.example.test.").answer[0][0].address == "10.0.0.10"
    assert [l for l in logger_lines(d) if "onitor" in l] == [
        f'Monitor not started: monitor.listen "{listen}": {problem}']
    assert tcp_listeners() == {80}


def test_a_taken_monitor_port_leaves_dns_and_http_serving(start_daemon):
    with socket.socket() as taken:
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", MONITOR))
        taken.listen()
        d = start_daemon(monitored(), wait_port=53)
        wait_for(lambda: any("Monitor" in l for l in logger_lines(d)), 10, "monitor line")
        assert [l for l in logger_lines(d) if "onitor" in l] == [
            f"Monitor not started: listen tcp 127.0.0.1:{MONITOR}: bind: address already in use"]
        assert query("www.example.test.").answer[0][0].address == "10.0.0.10"
        assert d.proc.poll() is None


def test_ready_gives_the_dns_listeners_failure(start_daemon):
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as taken:
        taken.bind(("::", 53))
        d = start_daemon(monitored(), http=True)
        d.wait_stdout("bind: address already in use")
        wait_for(lambda: listening(MONITOR, "tcp"), 10, "monitor")
        assert get("/ready")[::2] == (503, "listen udp :53: bind: address already in use\n")
        assert get("/health")[::2] == (200, "OK\n")


@pytest.mark.parametrize("port,network,reason", [
    ("0", "udp", "DNS listens on a port the system chose"),
    ("abc", "udp", "DNS listens on a port the system chose"),
    ("0", "tcp", "DNS listens on a port the system chose"),
    ("53", "bogus", "dns: bad network"),
])
def test_ready_refuses_a_listener_nobody_can_find(start_daemon, port, network, reason):
    d = start_daemon(monitored(port=port, network=network))
    wait_for(lambda: listening(MONITOR, "tcp"), 10, "monitor")
    d.wait_stdout("^DNS server started at ")
    wait_for(lambda: get("/ready")[2] == reason + "\n", 10, f"/ready {reason!r}")
    assert get("/ready")[0] == 503


def test_ready_fails_from_the_interrupt_until_the_exit(monitor):
    # stderr is a pipe the test fills itself, so the daemon's "Shutting down" line waits
    # there after the interrupt until the test reads: the window between the two is held open.
    read_end, write_end = os.pipe()
    # A second opening of the pipe fills it without blocking; the daemon's own stays blocking.
    filler = os.open(f"/proc/self/fd/{write_end}", os.O_WRONLY | os.O_NONBLOCK)
    try:
        d = monitor(stderr=write_end)
        wait_for(lambda: get("/ready")[0] == 200, 10, "/ready 200")
        try:
            while True:
                os.write(filler, b"x" * 4096)
        except BlockingIOError:
            pass
        interrupt(d.proc)
        wait_for(lambda: get("/ready")[::2] == (503, "shutting down\n"), 10, "/ready 503")
        assert d.proc.poll() is None
        os.set_blocking(read_end, False)
        tail = b""
        deadline = time.monotonic() + 10
        while d.proc.poll() is None and time.monotonic() < deadline:
            try:
                tail = (tail + os.read(read_end, 65536))[-200:]
            except BlockingIOError:
                time.sleep(0.01)
        assert d.proc.wait(10) == 0
        try:
            tail = (tail + os.read(read_end, 65536))[-200:]
        except BlockingIOError:
            pass
        assert tail.endswith(b"Shutting down the server...\n")
    finally:
        for fd in (read_end, write_end, filler):
            os.close(fd)


def test_health_names_a_worker_whose_loop_is_held(tmp_path, monkeypatch, monitor):
    hold = tmp_path / "hold"
    monkeypatch.setenv("YAMLDNS_TEST_BLOCK_WORKER_FILE", str(hold))
    monitor()
    assert get("/health")[::2] == (200, "OK\n")
    hold.touch()
    wait_for(lambda: get("/health")[0] == 503, 20, "/health 503")
    status, _, body = get("/health")
    assert status == 503 and re.fullmatch(r"worker 0 stuck for \d+\.\d s\n", body), body
    assert float(body.split()[4]) >= 2.0
    hold.unlink()
    wait_for(lambda: get("/health")[::2] == (200, "OK\n"), 20, "/health 200 again")


def scrape():
    status, headers, body = get("/metrics")
    assert status == 200
    assert headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    return body


def samples(text):
    """{(name, sorted label items): value} of an exposition, read by the client library's own
    parser."""
    from prometheus_client.parser import text_string_to_metric_families
    found = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            found[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return found


def test_metrics_parse_and_describe_the_process_and_its_file(monitor):
    d = monitor()
    text = scrape()
    got = samples(text)
    assert got[("yamldns_build_info", (("version", "0.1.0"),))] == 1
    assert got[("yamldns_config_loaded", ())] == 1
    assert got[("yamldns_table_names", (("table", "type_a"),))] == 2
    assert got[("yamldns_table_names", (("table", "type_ns"),))] == 0
    fds = len(os.listdir(f"/proc/{d.proc.pid}/fd"))
    assert abs(got[("process_open_fds", ())] - fds) <= 2
    limit = int(re.search(r"^Max open files\s+(\d+)", pathlib.Path(
        f"/proc/{d.proc.pid}/limits").read_text(), re.M)[1])
    assert got[("process_max_fds", ())] == limit
    assert got[("process_resident_memory_bytes", ())] > 1 << 20
    assert 0 < got[("process_cpu_seconds_total", ())] < 60
    assert abs(got[("process_start_time_seconds", ())] - time.time()) < 60
    for family in ("yamldns_build_info", "process_open_fds"):
        assert f"# HELP {family} " in text and f"# TYPE {family} gauge" in text


@pytest.mark.skipif(shutil.which("promtool") is None, reason="promtool (package prometheus) missing")
def test_promtool_accepts_the_exposition(monitor):
    monitor()
    checked = subprocess.run(["promtool", "check", "metrics"], input=scrape(), text=True,
                             capture_output=True, timeout=30)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert checked.stdout + checked.stderr == ""



def test_console_lines_count_every_line_on_stdout(monitor):
    d = monitor()
    for i in range(25):
        query("www.example.test." if i % 2 else f"n{i}.dev.test.")
    wait_for(lambda: len(d.answer_lines()) == 25, 10, "25 answer lines")
    # The start line and one line per answer; nothing else was printed.
    assert len(d.out.lines()) == 26
    assert samples(scrape())[("yamldns_console_lines_total", ())] == 26


def test_explain_gives_the_checkers_text_and_asks_nobody(start_daemon, tmp_path, upstream):
    up = upstream()
    text = config(type_a={**TABLE, "bad.example.test": "10.0.0"},
                  type_ns={"example.test": "ns1.example.test."}, upstream=("127.0.0.1", up.port),
                  extra=f'monitor:\n  listen: "127.0.0.1:{MONITOR}"\n')
    d = start_daemon(text, wait_port=53)
    wait_for(lambda: listening(MONITOR, "tcp"), 10, "monitor")
    (tmp_path / "check").mkdir()
    (tmp_path / "check" / "dns.yml").write_text(text)
    for name in ("www.example.test", "www.example.test.", "api.dev.test", "bad.example.test",
                 "example.test", "elsewhere.test", "WWW.Example.Test", "a b.test"):
        checked = subprocess.run([CHECKCONF, "-q", "--explain", name], cwd=tmp_path / "check",
                                 capture_output=True, text=True, timeout=10)
        assert checked.returncode == 0, checked.stderr
        escaped = urllib.request.quote(name)
        status, headers, body = get(f"/explain?name={escaped}")
        assert (status, body) == (200, checked.stdout), name
        assert headers["Content-Type"] == "text/plain; charset=utf-8"
    assert get("/explain")[::2] == (400, "explain needs a name: /explain?name=NAME\n")
    assert get("/explain?name=")[0] == 400
    assert up.received == []
    assert d.answer_lines() == []
