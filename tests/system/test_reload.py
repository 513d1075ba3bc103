"""The live reload (`reload: true`): every way a file comes to hold new content is seen, a file
that fails the strict check never replaces a good one, and without the key nothing changes."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import threading

import dns.rdatatype
import pytest

from conftest import config, launch, listening, query, wait_for

PORT = 53
LOG = r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
GUARD = 20  # a hang guard only: a change is seen within about a quarter of a second
TOOK = r"(\d+\.\d ms|\d+\.\d\d s)"  # below a second in ms, else in s


def conf(address, ns="ns1.example.test.", upstream=None, port=PORT, reload="true", extra=""):
    return config(port=port, type_a={"www.example.test": address}, type_ns={"example.test": ns},
                  upstream=upstream, extra=(f"reload: {reload}\n" if reload else "") + extra)


# How a new dns.yml comes into the daemon's directory: each kind sets the directory up with the
# first text, then puts a second one in place.
def write(workdir, text):
    (workdir / "dns.yml").write_text(text)


def rename_over(workdir, text):
    # An editor's save: a temporary file beside it, renamed over it.
    temporary = workdir / ".dns.yml.swp"
    temporary.write_text(text)
    os.rename(temporary, workdir / "dns.yml")


def in_place(workdir, text):
    with open(workdir / "dns.yml", "r+") as f:
        f.write(text)
        f.truncate()


def delete_and_create(workdir, text):
    (workdir / "dns.yml").unlink()
    (workdir / "dns.yml").write_text(text)


class Kubelet:
    """A ConfigMap volume as the kubelet writes it: the files in a timestamped folder, "..data"
    a link to the folder, dns.yml a link to "..data/dns.yml"; an update writes a new folder,
    renames a new link over "..data" at once, then removes the old folder."""

    count = 0

    @classmethod
    def publish(cls, workdir, files):
        cls.count += 1
        folder = workdir / f"..2027_01_02_10_00_{cls.count:02d}.{os.getpid()}"
        folder.mkdir()
        for name, text in files.items():
            (folder / name).write_text(text)
        old = (workdir / "..data").resolve() if (workdir / "..data").is_symlink() else None
        (workdir / "..data_tmp").symlink_to(folder.name)
        os.rename(workdir / "..data_tmp", workdir / "..data")
        if not (workdir / "dns.yml").is_symlink():
            (workdir / "dns.yml").symlink_to("..data/dns.yml")
        if old:
            shutil.rmtree(old)

    @classmethod
    def setup(cls, workdir, text):
        cls.publish(workdir, {"dns.yml": text})

    @classmethod
    def swap(cls, workdir, text):
        cls.publish(workdir, {"dns.yml": text})

    @classmethod
    def remove(cls, workdir):
        # The key taken out of the ConfigMap: the new folder lacks the file, the link dangles.
        cls.publish(workdir, {})


def unlink(workdir):
    (workdir / "dns.yml").unlink()


# name, set-up, change, deletion
KINDS = [
    ("rename over", write, rename_over, unlink),
    ("in place", write, in_place, unlink),
    ("delete and create", write, delete_and_create, unlink),
    ("..data swap", Kubelet.setup, Kubelet.swap, Kubelet.remove),
]
IDS = [k[0] for k in KINDS]


def address(name="www.example.test", port=PORT):
    reply = query(name, port=port)
    return reply.answer[0][0].to_text() if reply.answer else None


def name_server():
    [rrset] = query("example.test", "NS").answer
    return rrset[0].to_text()


def wait_address(expected, name="www.example.test", port=PORT):
    wait_for(lambda: address(name, port) == expected, GUARD, f"{name} answered {expected}")


def log_lines(d, fragment):
    return [l for l in d.err.lines() if fragment in l]


def applied(d):
    return log_lines(d, "reload of dns.yml applied: ")


@pytest.fixture
def started(tmp_path):
    """started(setup, text, **launch options): the daemon in a directory that `setup` laid out
    with `text`."""

    def start_here(setup, text, **options):
        workdir = tmp_path / "conf"
        workdir.mkdir()
        setup(workdir, text)
        d = launch(workdir, None, wait_port=PORT, **options)
        daemons.append(d)
        return d, workdir

    daemons = []
    yield start_here
    for d in daemons:
        d.stop()


@pytest.mark.parametrize("setup,change,delete", [k[1:] for k in KINDS], ids=IDS)
def test_change_is_applied_whole(started, upstream, setup, change, delete):
    old_up, new_up = upstream(), upstream()
    old_up.table["up.test."] = ["10.9.0.1"]
    new_up.table["up.test."] = ["10.9.0.2"]
    d, workdir = started(setup, conf("10.0.0.1", upstream=(old_up.host, old_up.port)))
    assert (address(), name_server(), address("up.test")) == ("10.0.0.1", "ns1.example.test.",
                                                              "10.9.0.1")
    change(workdir, conf("10.0.0.2", ns="ns2.example.test.", upstream=(new_up.host, new_up.port)))
    wait_address("10.0.0.2")
    # The A table, the NS table and the upstream came in one step.
    assert (name_server(), address("up.test")) == ("ns2.example.test.", "10.9.0.2")
    d.wait_stderr("reload of dns.yml applied")
    [line] = applied(d)
    assert re.fullmatch(LOG + r"reload of dns\.yml applied: 1 name, 1 NS entry, upstream "
                        rf"127\.0\.0\.1:{new_up.port}, in " + TOOK, line), line


# Each count in the word its number takes.
@pytest.mark.parametrize("type_a,type_ns,counts", [
    ({}, {}, "0 names, 0 NS entries"),
    ({"a.test": "10.0.0.5", "b.test": "10.0.0.6"}, {"example.test": "ns1.example.test."},
     "2 names, 1 NS entry"),
    ({"a.test": "10.0.0.5"}, {"x.test": "ns.x.test.", "y.test": "ns.y.test."},
     "1 name, 2 NS entries"),
])
def test_applied_line_counts_each_table(started, type_a, type_ns, counts):
    d, workdir = started(write, conf("10.0.0.1", upstream=("127.0.0.1", 5300)))
    write(workdir, config(port=PORT, type_a=type_a, type_ns=type_ns,
                          upstream=("127.0.0.1", 5301), extra="reload: true\n"))
    wait_for(lambda: applied(d), GUARD, "the applied line")
    [line] = applied(d)
    assert re.fullmatch(LOG + rf"reload of dns\.yml applied: {counts}, upstream 127\.0\.0\.1:5301, "
                        "in " + TOOK, line), line


REFUSED = [
    # what is wrong, the file, the refusal after "refused: "
    ("key never read", conf("10.0.0.2", extra="record: {}\n"),
     'dns.yml:9:1: error: key "record" is never read (did you mean "records"?)'),
    ("syntax error", conf("10.0.0.2") + "records: [\n",
     "dns.yml:10:1: error: did not find expected node content while parsing a flow node at 10:1"),
    ("bad network", conf("10.0.0.2").replace("network: udp", "network: UDP"),
     'dns.yml:2:10: error: network "UDP" is not one of udp, udp4, udp6, tcp, tcp4, tcp6: the DNS '
     "service does not start"),
    ("not IPv4", conf("10.0.0"),
     'dns.yml:5:25: error: records.type_a value "10.0.0" for www.example.test is not an IPv4 '
     "address: A questions for the name get NOERROR without an answer record (NODATA)"),
]


@pytest.mark.parametrize("setup,change,delete", [k[1:] for k in KINDS], ids=IDS)
def test_refused_file_keeps_the_old_answers(started, setup, change, delete):
    d, workdir = started(setup, conf("10.0.0.1"))
    for n, (_, text, refusal) in enumerate(REFUSED, 1):
        change(workdir, text)
        wait_for(lambda: len(log_lines(d, "refused")) == n, GUARD, f"refusal {n}: {d.err.text()}")
        assert re.fullmatch(LOG + "reload of dns.yml refused: " + re.escape(refusal),
                            log_lines(d, "refused")[-1]), log_lines(d, "refused")[-1]
        assert (address(), name_server()) == ("10.0.0.1", "ns1.example.test.")
    # A good file after them is applied.
    change(workdir, conf("10.0.0.3"))
    wait_address("10.0.0.3")
    wait_for(lambda: applied(d), GUARD, "the applied line")  # written once the swap is done
    assert len(applied(d)) == 1


@pytest.mark.parametrize("setup,change,delete", [k[1:] for k in KINDS], ids=IDS)
def test_three_rapid_edits_end_on_the_last(started, setup, change, delete):
    d, workdir = started(setup, conf("10.0.0.1"))
    for last in (2, 3, 4):
        change(workdir, conf(f"10.0.0.{last}"))
    wait_address("10.0.0.4")
    wait_for(lambda: applied(d), GUARD, "the applied line")
    # Edits closer together than the quiet time are read once; none is read after the last.
    assert 1 <= len(applied(d)) <= 3
    d.signal(signal.SIGUSR1)  # one more read, of what is there now
    wait_for(lambda: len(applied(d)) >= 2, GUARD, "the asked-for reload")
    assert address() == "10.0.0.4"


@pytest.mark.parametrize("setup,change,delete", [k[1:] for k in KINDS], ids=IDS)
def test_deletion_keeps_the_old_configuration(started, setup, change, delete):
    d, workdir = started(setup, conf("10.0.0.1"))
    delete(workdir)
    d.wait_stderr("refused")
    [line] = log_lines(d, "refused")
    # A dangling dns.yml link (the ConfigMap without the key) is no candidate either.
    assert re.fullmatch(
        LOG + r"reload of dns\.yml refused: \.: error: no dns\.yml here, nor any other dns\.\* "
        r"file the daemon looks for: it starts with every key absent", line), line
    assert address() == "10.0.0.1"
    # Back again, it is read.
    (setup if delete is unlink else change)(workdir, conf("10.0.0.2"))
    wait_address("10.0.0.2")


@pytest.mark.parametrize("setup,change,delete", [k[1:] for k in KINDS], ids=IDS)
def test_port_change_needs_a_restart(started, setup, change, delete):
    d, workdir = started(setup, conf("10.0.0.1"))
    change(workdir, conf("10.0.0.2", port=PORT + 1, reload=None))
    # Everything else is applied, on the port served from the start.
    wait_address("10.0.0.2")
    d.wait_stderr("need a restart")
    [line] = log_lines(d, "restart")
    assert re.fullmatch(LOG + r"reload of dns\.yml: port, reload need a restart to change; "
                        rf"serving udp :{PORT} as before", line), line
    assert listening(PORT, "udp") and not listening(PORT + 1, "udp")


# The keys read only at start, named in one fixed order, with "needs" for one alone.
@pytest.mark.parametrize("changed,keys", [
    ({"network": "tcp"}, "network needs"),
    ({"extra": 'monitor:\n  listen: "127.0.0.1:9153"\nreload: true\n'}, "monitor.listen needs"),
    ({"port": PORT + 1, "network": "tcp", "extra": 'monitor:\n  listen: "127.0.0.1:9153"\n'},
     "port, network, monitor.listen, reload need"),
])
def test_each_key_read_at_start_is_named(started, changed, keys):
    d, workdir = started(write, conf("10.0.0.1"))
    settings = {"port": PORT, "extra": "reload: true\n", **changed}
    write(workdir, config(type_a={"www.example.test": "10.0.0.2"}, **settings))
    wait_address("10.0.0.2")
    d.wait_stderr("a restart")
    [line] = log_lines(d, "restart")
    assert re.fullmatch(LOG + rf"reload of dns\.yml: {keys} a restart to change; "
                        rf"serving udp :{PORT} as before", line), line
    assert not listening(9153, "tcp")


def reload_threads(pid):
    tasks = pathlib.Path(f"/proc/{pid}/task")
    return [t.name for t in tasks.iterdir() if (t / "comm").read_text().strip() == "reload"]


def inotify_descriptors(pid):
    fds = pathlib.Path(f"/proc/{pid}/fd")
    return [fd for fd in fds.iterdir() if os.readlink(fd) == "anon_inode:inotify"]


@pytest.mark.parametrize("setup,change,delete", [k[1:] for k in KINDS], ids=IDS)
def test_without_the_key_a_change_has_no_effect(started, setup, change, delete):
    d, workdir = started(setup, conf("10.0.0.1", reload=None))
    assert inotify_descriptors(d.proc.pid) == [] and reload_threads(d.proc.pid) == []
    change(workdir, conf("10.0.0.2", reload=None))
    d.signal(signal.SIGUSR1)  # caught and ignored, as always
    assert address() == "10.0.0.1"
    assert d.proc.poll() is None
    assert reload_threads(d.proc.pid) == []
    assert "reload" not in d.err.text()


def test_reload_on_watches_the_directory(started):
    d, _ = started(write, conf("10.0.0.1"))
    assert len(inotify_descriptors(d.proc.pid)) == 1 and len(reload_threads(d.proc.pid)) == 1


def test_dns_json_beside_dns_yml_takes_over(started):
    d, workdir = started(write, conf("10.0.0.1"))
    # The candidate search runs again: a dns.json is read before dns.yml, as YAML.
    (workdir / "dns.json").write_text(conf("10.0.0.5"))
    wait_address("10.0.0.5")
    d.wait_stderr("reload of dns.json applied")


NAMES = 500


def table(first_octet, count=NAMES):
    return {f"h{i}.load.test": f"10.{first_octet}.{i // 250}.{i % 250}" for i in range(count)}


@pytest.mark.skipif(shutil.which("dnsperf") is None, reason="dnsperf is not installed")
def test_under_load_every_answer_is_old_or_new(tmp_path):
    workdir = tmp_path / "conf"
    workdir.mkdir()
    old, new = table(1), table(2)
    write(workdir, config(port=PORT, type_a=old, extra="reload: true\n"))
    d = launch(workdir, None, wait_port=PORT, stdout=subprocess.DEVNULL)
    try:
        queries = tmp_path / "queries.txt"
        queries.write_text("".join(f"{name} A\n" for name in old))
        # Load from dnsperf for a bounded time, in which this test checks every answer it gets.
        perf = subprocess.Popen(["dnsperf", "-s", "127.0.0.1", "-p", str(PORT), "-d", str(queries),
                                 "-l", "10", "-c", "4", "-Q", "2000", "-t", "5"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen_new = threading.Event()
        problems = []
        checked = [0]

        def check():
            names = list(old)
            i = 0
            while not seen_new.is_set() or i % NAMES != 0:
                name = names[i % NAMES]
                i += 1
                got = address(name)
                checked[0] += 1
                if got not in (old[name], new[name]):
                    problems.append((name, got))
                if got == new[name] and i > NAMES:
                    seen_new.set()
                if i > 200 * NAMES:
                    problems.append("no new answer")
                    return

        checker = threading.Thread(target=check)
        checker.start()
        wait_for(lambda: checked[0] > NAMES, GUARD * 3, "a round of answers before the reload")
        rename_over(workdir, config(port=PORT, type_a=new, extra="reload: true\n"))
        checker.join(GUARD * 6)
        assert not checker.is_alive()
        assert problems == []
        # After the reload every name has its new address.
        assert all(address(name) == new[name] for name in list(new)[:50])
        out, _ = perf.communicate(timeout=60)
        lost = re.search(r"Queries lost:\s+(\d+)", out)
        assert lost and int(lost[1]) == 0, out
        assert re.search(r"NOERROR (\d+)", out), out
    finally:
        d.stop()


MONITOR = 9153


def metrics():
    import urllib.request
    from prometheus_client.parser import text_string_to_metric_families
    with urllib.request.urlopen(f"http://127.0.0.1:{MONITOR}/metrics", timeout=5) as reply:
        text = reply.read().decode()
    return {(s.name, tuple(sorted(s.labels.items()))): s.value
            for family in text_string_to_metric_families(text) for s in family.samples}


def test_monitor_counts_the_reloads_and_shows_the_new_tables(started):
    watched = f'monitor:\n  listen: "127.0.0.1:{MONITOR}"\n'
    d, workdir = started(write, conf("10.0.0.1", extra=watched))
    wait_for(lambda: listening(MONITOR, "tcp"), GUARD, "the monitor")
    first = metrics()
    applied_key = ("yamldns_config_reloads_total", (("result", "applied"),))
    refused_key = ("yamldns_config_reloads_total", (("result", "refused"),))
    stamp_key = ("yamldns_config_last_reload_timestamp_seconds", ())
    assert (first[applied_key], first[refused_key]) == (0, 0)
    rename_over(workdir, conf("10.0.0.2", extra=watched + "record: {}\n"))
    d.wait_stderr("refused")
    rename_over(workdir, config(port=PORT, type_a={"a.test": "10.0.0.3", "b.test": "10.0.0.4"},
                                extra="reload: true\n" + watched))
    wait_address("10.0.0.3", "a.test")
    wait_for(lambda: applied(d), GUARD, "the applied line")  # counted with it
    got = metrics()
    assert (got[applied_key], got[refused_key]) == (1, 1)
    assert got[stamp_key] > first[stamp_key]
    assert got[("yamldns_table_names", (("table", "type_a"),))] == 2
    assert got[("yamldns_table_names", (("table", "type_ns"),))] == 0
    import urllib.request
    with urllib.request.urlopen(f"http://127.0.0.1:{MONITOR}/explain?name=b.test",
                                timeout=5) as reply:
        assert 'address "10.0.0.4"' in reply.read().decode()
    # A different listen address waits for a restart; the monitor stays where it is.
    rename_over(workdir, conf("10.0.0.5", extra=watched.replace(str(MONITOR), str(MONITOR + 1))))
    wait_address("10.0.0.5")
    d.wait_stderr("monitor.listen needs a restart")
    assert listening(MONITOR, "tcp") and not listening(MONITOR + 1, "tcp")
