"""The operator's listener (monitor.listen): its probes, its read-only rule, its series, and
what a bad value or a taken port does; without the key nothing new listens."""

import html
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

import dns.message
import dns.rcode

from conftest import (BIN, CLEAR_SCREEN, config, interrupt, listening, query, raw_udp,
                      wait_for)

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
    if path == "/nothing":
        assert (get_status, get_body) == (404, "404 page not found\n")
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
    # No name, an empty one, and one whose escape cannot be read get the same text.
    for query_text in ("", "?name=", "?other=a.test", "?name=%zz", "?name=a%4"):
        assert get("/explain" + query_text)[::2] == (
            400, "explain needs a name: /explain?name=NAME\n"), query_text
    assert up.received == []
    assert d.answer_lines() == []


def raw_exchange(data, tcp):
    """Sends raw bytes to the daemon over UDP or TCP and gives the raw reply."""
    if not tcp:
        return raw_udp(data)[0]
    with socket.create_connection(("127.0.0.1", 53), timeout=5) as s:
        s.sendall(len(data).to_bytes(2, "big") + data)
        reply = b""
        while len(reply) < 2 or len(reply) < 2 + int.from_bytes(reply[:2], "big"):
            chunk = s.recv(65535)
            assert chunk, "connection closed before the reply"
            reply += chunk
        return reply[2:]


# The known mix: (what is sent, how many times, its question type's label, the reply's RCODE
# and source).
HEADER_ONLY = bytes.fromhex("1234 0100 0001 0000 0000 0000")          # no question: REFUSED
TWO_QUESTIONS = bytes.fromhex("1235 0100 0002 0000 0000 0000")        # bad counts: FORMERR
STATUS_OPCODE = bytes.fromhex("1236 1000 0000 0000 0000 0000")        # opcode 2: NOTIMP
MIX = [
    (("www.example.test.", "A"), 3, "A", "NOERROR", "table"),
    (("x.dev.test.", "A"), 2, "A", "NOERROR", "wildcard"),
    (("known.test.", "A"), 2, "A", "NOERROR", "upstream"),
    (("gone.test.", "A"), 1, "A", "NXDOMAIN", "upstream"),
    (("www.example.test.", "AAAA"), 1, "AAAA", "NOERROR", "server"),
    (("example.test.", "NS"), 2, "NS", "NOERROR", "ns"),
    (("www.example.test.", "TXT"), 1, "other", "NOERROR", "server"),
    (HEADER_ONLY, 1, "other", "REFUSED", "server"),
    (TWO_QUESTIONS, 1, "other", "FORMERR", "server"),
    (STATUS_OPCODE, 1, "other", "NOTIMP", "server"),
]


@pytest.mark.parametrize("proto", ["udp", "tcp"])
def test_each_counter_moves_by_what_was_sent(start_daemon, upstream, etc_files, proto):
    etc_files(resolv_conf="nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    up = upstream()
    up.table = {"known.test.": ["192.0.2.7"]}
    d = start_daemon(config(network=proto, type_a=TABLE, upstream=("127.0.0.1", up.port),
                            extra=f'monitor:\n  listen: "127.0.0.1:{MONITOR}"\n'),
                     wait_port=53, wait_net=proto)
    wait_for(lambda: listening(MONITOR, "tcp"), 10, "monitor")
    before = samples(scrape())
    tcp = proto == "tcp"
    for sent, times, _, rcode, _ in MIX:
        for _ in range(times):
            if isinstance(sent, bytes):
                reply = raw_exchange(sent, tcp)
                assert reply[3] & 15 == {"REFUSED": 5, "FORMERR": 1, "NOTIMP": 4}[rcode]
            else:
                r = query(*sent, tcp=tcp)
                assert dns.rcode.to_text(r.rcode()) == rcode, sent
    answered = sum(times for sent, times, *_ in MIX if not isinstance(sent, bytes))
    wait_for(lambda: len(d.answer_lines()) == answered, 10, "the answer lines")
    got = samples(scrape())

    def moved(name, **labels):
        key = (name, tuple(sorted(labels.items())))
        return got.get(key, 0) - before.get(key, 0)

    for label in ("A", "AAAA", "NS", "other"):
        want = sum(times for _, times, t, _, _ in MIX if t == label)
        assert moved("yamldns_dns_requests_total", proto=proto, type=label) == want, label
    pairs = {(m[3], m[4]) for m in MIX}
    for rcode, source in pairs:
        want = sum(m[1] for m in MIX if (m[3], m[4]) == (rcode, source))
        assert moved("yamldns_dns_responses_total", proto=proto, rcode=rcode,
                     source=source) == want, (rcode, source)
    responses = [k for k in got if k[0] == "yamldns_dns_responses_total"]
    assert len(responses) == len(pairs)  # nothing else was counted
    # The handlers' answers are timed by source; the server's own rejections are not.
    for source in ("table", "wildcard", "upstream", "ns", "server"):
        want = sum(m[1] for m in MIX if m[4] == source and not isinstance(m[0], bytes))
        assert moved("yamldns_dns_request_duration_seconds_count", source=source) == want
        assert moved("yamldns_dns_request_duration_seconds_bucket", source=source,
                     le="+Inf") == want
    assert moved("yamldns_upstream_lookup_duration_seconds_count") == 3
    assert got[("yamldns_upstream_lookups_in_flight", ())] == 0
    for reason in ("no_such_host", "timeout", "refused", "misbehaving", "transport", "loop",
                   "limit"):
        assert moved("yamldns_upstream_failures_total", reason=reason) == (
            1 if reason == "no_such_host" else 0), reason
    # Every stdout line: the start line, the answers and the failed lookup's line.
    assert got[("yamldns_console_lines_total", ())] == len(d.out.lines()) == answered + 2


@pytest.mark.skipif(shutil.which("prometheus") is None, reason="prometheus (package prometheus) missing")
def test_a_prometheus_server_scrapes_the_monitor(monitor, tmp_path):
    import json
    monitor()
    for name in ("www.example.test.", "a.dev.test.", "www.example.test."):
        query(name)
    (tmp_path / "prometheus.yml").write_text(f"""
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: yamldns
    static_configs:
      - targets: ["127.0.0.1:{MONITOR}"]
""")
    server = subprocess.Popen(
        ["prometheus", f"--config.file={tmp_path / 'prometheus.yml'}",
         f"--storage.tsdb.path={tmp_path / 'data'}", "--web.listen-address=127.0.0.1:9090"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        def series():
            url = ("http://127.0.0.1:9090/api/v1/query?query="
                   "sum%20by%20(proto)%20(yamldns_dns_requests_total)")
            try:
                with urllib.request.urlopen(url, timeout=5) as reply:
                    return json.load(reply)["data"]["result"]
            except OSError:
                return []
        wait_for(lambda: series(), 60, "the scraped series in Prometheus")
        assert [(r["metric"], r["value"][1]) for r in series()] == [({"proto": "udp"}, "3")]
    finally:
        server.terminate()
        server.wait(30)


def test_a_waiting_lookup_is_in_flight_until_it_times_out(start_daemon, upstream, etc_files):
    etc_files(resolv_conf="nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    up = upstream()
    up.respond = lambda q, raw: []  # never answers
    d = start_daemon(config(type_a=TABLE, upstream=("127.0.0.1", up.port),
                            extra=f'monitor:\n  listen: "127.0.0.1:{MONITOR}"\n'), wait_port=53)
    wait_for(lambda: listening(MONITOR, "tcp"), 10, "monitor")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.sendto(dns.message.make_query("slow.test.", "A").to_wire(), ("127.0.0.1", 53))
    wait_for(lambda: samples(scrape())[("yamldns_upstream_lookups_in_flight", ())] == 1, 10,
             "one lookup in flight")
    sock.settimeout(10)
    reply = dns.message.from_wire(sock.recv(65535))
    sock.close()
    assert reply.rcode() == dns.rcode.SERVFAIL
    got = samples(scrape())
    assert got[("yamldns_upstream_lookups_in_flight", ())] == 0
    assert got[("yamldns_upstream_failures_total", (("reason", "timeout"),))] == 1
    assert got[("yamldns_dns_responses_total",
                (("proto", "udp"), ("rcode", "SERVFAIL"), ("source", "upstream")))] == 1
    # A one-second timeout lands in the bucket up to 1.024 s or the one after it.
    assert got[("yamldns_upstream_lookup_duration_seconds_bucket", (("le", "0.512"),))] == 0
    assert got[("yamldns_upstream_lookup_duration_seconds_bucket", (("le", "2.048"),))] == 1


def chromium_command(tmp_path, *args):
    """Headless Chromium with a fresh profile and nothing of its own on the network."""
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    command = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={tmp_path / 'profile'}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # the sandbox refuses to run as root
    return command + list(args)


def test_the_page_is_whole_and_fetches_only_from_the_monitor(monitor):
    monitor()
    status, headers, page = get("/")
    assert status == 200 and headers["Content-Type"] == "text/html; charset=utf-8"
    assert "default-src 'none'" in headers["Content-Security-Policy"]
    # The one address in it is SVG's namespace name, which nothing fetches.
    assert re.findall(r"https?://[^\"'\s)]+", page) == ["http://www.w3.org/2000/svg"]
    assert not re.search(r"<(link|img|iframe)\b|\bsrc=|@import|url\(", page)
    status, headers, feed = get("/stats.json")
    assert status == 200 and headers["Content-Type"] == "application/json"
    import json
    feed = json.loads(feed)
    assert feed["config"]["type_a"] == 2 and feed["config"]["file"].endswith("/dns.yml")
    assert feed["version"] == "0.1.0"


@pytest.mark.skipif(not (shutil.which("chromium") or shutil.which("chromium-browser")),
                    reason="chromium missing (scripts/setup.sh --test installs it)")
def test_the_live_page_in_chromium_shows_the_answer_count_of_the_metrics(monitor, tmp_path):
    monitor()
    for i in range(37):
        query("www.example.test." if i % 3 else f"h{i}.dev.test.", "NS" if i == 5 else "A")
    answers = sum(v for (name, _), v in samples(scrape()).items()
                  if name == "yamldns_dns_responses_total")
    assert answers == 37
    dom = subprocess.run(
        chromium_command(tmp_path, "--virtual-time-budget=10000", "--dump-dom",
                         f"http://127.0.0.1:{MONITOR}/"),
        capture_output=True, text=True, timeout=120)
    assert dom.returncode == 0, dom.stderr
    shown = re.search(r'id="answers-total">([^<]*)<', dom.stdout)
    assert shown and shown[1] == "37", dom.stdout[-2000:]
    # The rest came from the same feed: the table's size, the failures' rows, the chart's lines.
    assert re.search(r'id="type-a">2 entries<', dom.stdout)
    assert dom.stdout.count("<tr><td>") >= 7
    assert 'data-source="table"' in dom.stdout


@pytest.mark.skipif(not (shutil.which("chromium") or shutil.which("chromium-browser")),
                    reason="chromium missing (scripts/setup.sh --test installs it)")
def test_the_pages_box_explains_the_name_its_link_names(monitor, tmp_path):
    monitor()
    (tmp_path / "check").mkdir()
    (tmp_path / "check" / "dns.yml").write_text(monitored())
    checked = subprocess.run([CHECKCONF, "-q", "--explain", "api.dev.test"],
                             cwd=tmp_path / "check", capture_output=True, text=True, timeout=10)
    dom = subprocess.run(
        chromium_command(tmp_path, "--virtual-time-budget=10000", "--dump-dom",
                         f"http://127.0.0.1:{MONITOR}/#api.dev.test"),
        capture_output=True, text=True, timeout=120)
    assert dom.returncode == 0, dom.stderr
    shown = re.search(r'<pre id="explanation">(.*?)</pre>', dom.stdout, re.S)
    assert shown, dom.stdout[-2000:]
    assert html.unescape(shown[1]) == checked.stdout
