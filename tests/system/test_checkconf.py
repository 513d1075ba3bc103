"""yamldns-checkconf against the daemon: the checker's verdict on a file is what the daemon does
with the same file."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile

import pytest

from conftest import BIN, Daemon, wait_for

CHECKCONF = os.environ.get(
    "YAMLDNS_CHECKCONF", str(pathlib.Path(BIN).parent / "checkconf/yamldns-checkconf"))
PORT = 5353

GOOD = f"""port: {PORT}
network: udp
records:
  type_a:
    www.example.test: 10.0.0.10
    "*.dev.test": 10.0.1.1
  type_ns:
    example.test: ns1.example.test.
alternate_resolver:
  ip: 127.0.0.1
  port: 53
"""

FINDING = re.compile(r"^(?P<file>[^:]+)(?::(?P<line>\d+):(?P<col>\d+))?: (?P<kind>error|warning): (?P<text>.*)$")


def checkconf(*args, cwd=None, timeout=10):
    return subprocess.run([CHECKCONF, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def findings(stderr):
    """(kind, line, column, text) of every problem line; 0:0 for a whole-file problem."""
    found = []
    for line in stderr.splitlines():
        m = FINDING.match(line)
        assert m, f"not a problem line: {line!r}"
        found.append((m["kind"], int(m["line"] or 0), int(m["col"] or 0), m["text"]))
    return found


def with_line(text, old, new):
    assert old in text
    return text.replace(old, new, 1)


# name, files, exit status, expected problems as (kind, line, column, whole text),
# daemon applies the file, daemon's DNS listener starts.
CASES = [
    ("good", {"dns.yml": GOOD}, 0, [], True, True),
    ("syntax error", {"dns.yml": GOOD + "records: [\n"}, 1,
     [("error", 13, 1, "did not find expected node content while parsing a flow node at 13:1")],
     False, False),
    ("duplicate key", {"dns.yml": GOOD + f"port: {PORT + 1}\n"}, 1,
     [("error", 12, 1, "duplicate key port: a mapping has the same key twice (first at 1:1)")],
     False, False),
    ("top level not a mapping", {"dns.yml": "- port\n- network\n"}, 1,
     [("error", 1, 1, "the top level is not a mapping")], False, False),
    ("unquoted wildcard", {"dns.yml": with_line(GOOD, '"*.dev.test"', "*.dev.test")}, 1,
     [("error", 6, 5, 'unquoted wildcard name *.dev.test: a plain * starts an alias; write it '
                      'in quotes: "*.dev.test"')], False, False),
    ("unknown anchor", {"dns.yml": with_line(GOOD, "10.0.0.10", "*addr")}, 1,
     [("error", 5, 23, "unknown anchor 'addr' referenced")], False, False),
    ("nesting too deep", {"dns.yml": GOOD + "deep: " + "[" * 300 + "]" * 300 + "\n"}, 1,
     [("error", 12, 262, "nesting too deep")], False, False),
    ("oversized", {"dns.yml": GOOD + "#" * (64 << 20) + "\n"}, 1,
     [("error", 0, 0, "read {dir}/dns.yml: file too large")], False, False),
    ("tab in indentation", {"dns.yml": with_line(GOOD, "    www.example.test", "  \twww.example.test")},
     1, [("error", 5, 3, "tab in indentation: YAML indents with spaces only; replace the tab with "
                         "spaces")], False, False),
    ("bad network", {"dns.yml": with_line(GOOD, "network: udp", "network: UDP")}, 1,
     [("error", 2, 10, 'network "UDP" is not one of udp, udp4, udp6, tcp, tcp4, tcp6: the DNS '
                       "service does not start")], True, False),
    ("port out of range", {"dns.yml": with_line(GOOD, f"port: {PORT}", "port: 70000")}, 1,
     [("error", 1, 7, "port 70000 is out of range 0 to 65535: the DNS service does not start")],
     True, False),
    ("port not a number", {"dns.yml": with_line(GOOD, f"port: {PORT}", "port: abc")}, 0,
     [("warning", 1, 7, "port abc is not a number: read as 0, so the system picks a free port "
                 "for DNS")],
     True, True),
    ("upstream port not a number", {"dns.yml": with_line(GOOD, "  port: 53", '  port: "dns"')}, 0,
     [("warning", 11, 9, 'alternate_resolver.port "dns" is not a number: read as 0, so upstream '
                        "lookups fail")], True, True),
    ("type_a not IPv4", {"dns.yml": with_line(GOOD, "10.0.0.10", "10.0.0")}, 0,
     [("warning", 5, 23, 'records.type_a value "10.0.0" for www.example.test is not an IPv4 '
                         "address: A questions for the name get NOERROR without an answer "
                         "record (NODATA)")], True, True),
    ("NS empty", {"dns.yml": with_line(GOOD, "ns1.example.test.", '""')}, 0,
     [("warning", 8, 19, 'records.type_ns value "" for example.test is empty: NS questions for '
                         "the name get NOERROR without an answer record (NODATA)")], True, True),
    ("keys differ in case", {"dns.yml": with_line(GOOD, "    www.example.test: 10.0.0.10\n",
                                                  "    www.example.test: 10.0.0.10\n"
                                                  "    WWW.Example.test: 10.0.0.11\n")}, 0,
     [("warning", 6, 5, 'key "WWW.Example.test" differs from "www.example.test" (5:5) only in '
                        "letter case: the later one wins")], True, True),
    ("NS without final dot", {"dns.yml": with_line(GOOD, "ns1.example.test.", "ns1.example.test")}, 0,
     [("warning", 8, 19, 'records.type_ns value "ns1.example.test" for example.test has no final '
                         'dot: NS questions for the name get no reply; write "ns1.example.test."')],
     True, True),
    ("unbracketed IPv6 upstream", {"dns.yml": with_line(GOOD, "ip: 127.0.0.1", 'ip: "::1"')}, 0,
     [("warning", 10, 7, 'alternate_resolver.ip "::1" is an IPv6 address without brackets: the '
                         'upstream address "::1:53" has too many colons; write "[::1]"')], True, True),
    ("unknown keys", {"dns.yml": GOOD + "record:\n  type_a: {}\nalternate_resolvers: {}\n"}, 0,
     [("warning", 12, 1, 'key "record" is never read (did you mean "records"?)'),
      ("warning", 14, 1, 'key "alternate_resolvers" is never read (did you mean '
                         '"alternate_resolver"?)')], True, True),
    ("monitor without listen", {"dns.yml": GOOD + "monitor: {}\n"}, 0,
     [("warning", 12, 10, "monitor has no listen: the monitor does not start")], True, True),
    ("monitor key misspelt", {"dns.yml": GOOD + "monitor:\n  lisen: :9153\n"}, 0,
     [("warning", 13, 3, "monitor has no listen: the monitor does not start"),
      ("warning", 13, 3, 'key "lisen" is never read (did you mean "monitor.listen"?)')],
     True, True),
    ("dns.json shadows dns.yml",
     {"dns.yml": with_line(GOOD, "network: udp", "network: bogus"), "dns.json": GOOD}, 0,
     [("warning", 0, 0, "read instead of dns.yml, which it shadows: the daemon never reads "
                        "dns.yml")], True, True),
]


# name, the file, --strict makes the finding an error, its line with {} for the kind.
STRICT_CASES = [
    ("port not a number", with_line(GOOD, f"port: {PORT}", "port: 53a"), True,
     "dns.yml:1:7: {}: port 53a is not a number: read as 0, so the system picks a free port for "
     "DNS"),
    ("upstream port not a number", with_line(GOOD, "  port: 53", "  port: dns"), True,
     "dns.yml:11:9: {}: alternate_resolver.port dns is not a number: read as 0, so upstream "
     "lookups fail"),
    ("upstream port out of range", with_line(GOOD, "  port: 53", "  port: 65536"), True,
     "dns.yml:11:9: {}: alternate_resolver.port 65536 is out of range 0 to 65535: upstream "
     "lookups fail"),
    ("type_a not IPv4", with_line(GOOD, "10.0.0.10", "10.0.0"), True,
     'dns.yml:5:23: {}: records.type_a value "10.0.0" for www.example.test is not an IPv4 '
     "address: A questions for the name get NOERROR without an answer record (NODATA)"),
    ("type_a not a mapping", with_line(GOOD, "  type_a:\n    www.example.test: 10.0.0.10\n"
                                             '    "*.dev.test": 10.0.1.1\n', "  type_a: [1]\n"),
     True, "dns.yml:4:11: {}: records.type_a is a list, not a mapping: the A table is empty"),
    ("NS without final dot", with_line(GOOD, "ns1.example.test.", "ns1.example.test"), True,
     'dns.yml:8:19: {}: records.type_ns value "ns1.example.test" for example.test has no final '
     'dot: NS questions for the name get no reply; write "ns1.example.test."'),
    ("unbracketed IPv6 upstream", with_line(GOOD, "ip: 127.0.0.1", 'ip: "::1"'), True,
     'dns.yml:10:7: {}: alternate_resolver.ip "::1" is an IPv6 address without brackets: the '
     'upstream address "::1:53" has too many colons; write "[::1]"'),
    ("key never read", GOOD + "record: {}\n", True,
     'dns.yml:12:1: {}: key "record" is never read (did you mean "records"?)'),
    ("reload not true or false", GOOD + "reload: yes\n", True,
     "dns.yml:12:9: {}: reload yes is not true or false: the file is read once, at start"),
    ("wildcard of three labels", with_line(GOOD, '"*.dev.test"', '"*.dev.example.test"'), True,
     'dns.yml:6:5: {}: wildcard name "*.dev.example.test" never matches: a name\'s wildcard key '
     'is "*." and its last two labels, so its names match "*.example.test"'),
    ("wildcard of four labels", with_line(GOOD, '"*.dev.test"', '"*.a.b.example.test"'), True,
     'dns.yml:6:5: {}: wildcard name "*.a.b.example.test" never matches: a name\'s wildcard key '
     'is "*." and its last two labels, so its names match "*.example.test"'),
    # Applied as the user most likely means: warnings under --strict as well.
    ("port not a whole number", with_line(GOOD, f"port: {PORT}", f"port: {PORT}.5"), False,
     f"dns.yml:1:7: {{}}: port {PORT}.5 is not a whole number: read as {PORT}"),
    ("keys differ in case", with_line(GOOD, '    "*.dev.test": 10.0.1.1\n',
                                      '    "*.dev.test": 10.0.1.1\n    WWW.example.test: 10.0.0.10\n'),
     False, 'dns.yml:7:5: {}: key "WWW.example.test" differs from "www.example.test" (5:5) only in '
            "letter case: the later one wins"),
    ("JSON table names differ in case",
     with_line(GOOD, '  type_a:\n    www.example.test: 10.0.0.10\n    "*.dev.test": 10.0.1.1\n',
               """  type_a: '{"WWW.Example.test": "10.0.0.1", "x.test": "10.0.0.3", """
               """"www.example.TEST": "10.0.0.2"}'\n"""),
     False, 'dns.yml:4:11: {}: records.type_a name "www.example.TEST" differs from '
            '"WWW.Example.test" only in letter case: the later one wins'),
    ("no upstream", GOOD.split("alternate_resolver:")[0], False,
     "dns.yml: {}: no alternate_resolver set: names that records.type_a lacks get SERVFAIL, "
     "unless /etc/hosts lists them"),
]


@pytest.mark.parametrize("name,text,strict,line", STRICT_CASES, ids=[c[0] for c in STRICT_CASES])
def test_strict_makes_parts_without_effect_errors(tmp_path, name, text, strict, line):
    (tmp_path / "dns.yml").write_text(text)
    plain = checkconf("-q", cwd=tmp_path)
    assert (plain.returncode, plain.stderr) == (0, line.format("warning") + "\n")
    checked = checkconf("-q", "--strict", cwd=tmp_path)
    kind = "error" if strict else "warning"
    assert (checked.returncode, checked.stderr) == (int(strict), line.format(kind) + "\n")


def test_strict_passes_a_clean_file(tmp_path):
    (tmp_path / "dns.yml").write_text(GOOD)
    result = checkconf("--strict", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("file:     dns.yml\n")


# name, the file, exit status, the whole of stderr: the messages no table above gives whole,
# both sides of each port's range, and of how far a misspelt key gets a suggestion.
TEXT_CASES = [
    ("no network", with_line(GOOD, "network: udp\n", ""), 1,
     "dns.yml: error: no network set: the DNS service does not start (accepted: udp, udp4, udp6, "
     "tcp, tcp4, tcp6)\n"),
    ("no port", with_line(GOOD, f"port: {PORT}\n", ""), 0,
     "dns.yml: warning: no port set: read as 0, so the system picks a free port for DNS\n"),
    ("port 0", with_line(GOOD, f"port: {PORT}", "port: 0"), 0,
     "dns.yml:1:7: warning: port 0: the system picks a free port for DNS\n"),
    ("largest port", with_line(GOOD, f"port: {PORT}", "port: 65535"), 0, ""),
    ("first port out of range", with_line(GOOD, f"port: {PORT}", "port: 65536"), 1,
     "dns.yml:1:7: error: port 65536 is out of range 0 to 65535: the DNS service does not "
     "start\n"),
    ("no upstream port", with_line(GOOD, "  port: 53\n", ""), 0,
     "dns.yml: warning: no alternate_resolver.port set: read as 0, so upstream lookups fail\n"),
    ("upstream port 0", with_line(GOOD, "  port: 53", "  port: 0"), 0,
     "dns.yml:11:9: warning: alternate_resolver.port 0: upstream lookups fail\n"),
    ("largest upstream port", with_line(GOOD, "  port: 53", "  port: 65535"), 0, ""),
    ("key two edits from a known one", GOOD + "relaod: true\n", 0,
     'dns.yml:12:1: warning: key "relaod" is never read (did you mean "reload"?)\n'),
    ("key three edits from every known one", GOOD + "rel: true\n", 0,
     'dns.yml:12:1: warning: key "rel" is never read\n'),
]


@pytest.mark.parametrize("name,text,status,stderr", TEXT_CASES, ids=[c[0] for c in TEXT_CASES])
def test_findings_in_their_whole_words(tmp_path, name, text, status, stderr):
    (tmp_path / "dns.yml").write_text(text)
    result = checkconf("-q", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (status, stderr)


def udp_bound():
    """True when a UDP socket is bound in this namespace: only the daemon has one."""
    return any(len(pathlib.Path(t).read_text().splitlines()) > 1
               for t in ("/proc/net/udp", "/proc/net/udp6"))


def run_daemon(workdir):
    """(listen address, DNS listening) once the daemon has shown what it makes of its file."""
    d = Daemon(workdir)
    try:
        started = d.wait_stdout("^DNS server started at ")
        # The listener either comes up or its failure follows the started line.
        wait_for(lambda: udp_bound() or len(d.out.lines()) > 1, 10, "DNS outcome")
        return started.removeprefix("DNS server started at "), udp_bound()
    finally:
        d.stop()


@pytest.mark.parametrize("name,files,status,expected,applied,dns_up", CASES,
                         ids=[c[0] for c in CASES])
def test_checker_and_daemon_agree(tmp_path, name, files, status, expected, applied, dns_up):
    for file_name, text in files.items():
        (tmp_path / file_name).write_text(text)
    result = checkconf("-q", cwd=tmp_path)
    assert result.returncode == status, result.stderr
    got = findings(result.stderr)
    assert [(k, l, c) for k, l, c, _ in got] == [(k, l, c) for k, l, c, _ in expected], got
    for (_, _, _, text), (_, _, _, whole) in zip(got, expected):
        assert text == whole.replace("{dir}", str(tmp_path))
    taken = "dns.json" if "dns.json" in files else "dns.yml"
    assert all(f.startswith(taken) for f in result.stderr.splitlines())

    listen, up = run_daemon(tmp_path)
    assert up == dns_up
    # A file that is applied sets the listen port; one that is not leaves every key absent.
    if applied:
        port = re.search(r"^port: (\S+)$", files[taken], re.M)[1]
        assert listen == ":" + (port if port.isdigit() else "0")  # a word reads as 0
    else:
        assert (listen, up) == (":0", False)


def test_summary_names_the_file_and_what_it_serves(tmp_path):
    (tmp_path / "dns.yml").write_text(GOOD)
    result = checkconf(cwd=tmp_path)
    assert result.returncode == 0 and result.stderr == ""
    assert result.stdout.splitlines() == [
        "file:     dns.yml",
        f"listen:   :{PORT}",
        "network:  udp",
        "type_a:   1 name, 1 wildcard",
        "type_ns:  1 entry",
        "upstream: 127.0.0.1:53",
    ]


def test_summary_says_when_reload_is_on(tmp_path):
    (tmp_path / "dns.yml").write_text(GOOD + "reload: true\n")
    result = checkconf("--strict", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines()[-1] == "reload:   on: changes apply without a restart"


def test_directory_and_file_arguments(tmp_path):
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "dns.yml").write_text(with_line(GOOD, "network: udp", "network: UDP"))
    staged = tmp_path / "staged.yml"
    staged.write_text(GOOD)
    by_dir = checkconf("-q", "conf", cwd=tmp_path)
    assert by_dir.returncode == 1
    assert by_dir.stderr.startswith("conf/dns.yml:2:10: error: ")
    by_file = checkconf(str(staged), cwd=tmp_path)
    assert by_file.returncode == 0, by_file.stderr
    assert by_file.stdout.startswith(f"file:     {staged}\n")


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(str(path))
    return s


@pytest.mark.parametrize("make,kind", [(os.mkfifo, "a FIFO"), (make_socket, "a socket")])
@pytest.mark.parametrize("as_dir", [False, True], ids=["file", "dir"])
def test_not_a_regular_file_is_an_error_at_once(tmp_path, make, kind, as_dir):
    target = tmp_path / "dns.yml"
    keep = make(target)
    # A FIFO must not be opened and waited on: the timeout fails the test.
    result = checkconf(str(tmp_path if as_dir else target), timeout=5)
    assert result.returncode == 1
    assert findings(result.stderr) == [("error", 0, 0, f"not a regular file (it is {kind})")]
    del keep


def test_unreadable_file_gives_the_systems_reason():
    workdir = pathlib.Path(tempfile.mkdtemp(dir="/tmp"))  # reachable for the unprivileged user
    try:
        workdir.chmod(0o755)
        (workdir / "dns.yml").write_text(GOOD)
        (workdir / "dns.yml").chmod(0)
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                 "--clear-groups", CHECKCONF, str(workdir)],
                                capture_output=True, text=True, timeout=10)
    finally:
        shutil.rmtree(workdir)
    assert result.returncode == 1
    [(kind, line, _, text)] = findings(result.stderr)
    assert (kind, line) == ("error", 0) and text.endswith(": Permission denied"), text


def test_missing_file_is_an_error(tmp_path):
    result = checkconf(cwd=tmp_path)
    assert result.returncode == 1
    assert findings(result.stderr) == [
        ("error", 0, 0, "no dns.yml here, nor any other dns.* file the daemon looks for: it "
                        "starts with every key absent")]


@pytest.mark.parametrize("name,answer", [
    ("www.example.test.", 'A "www.example.test": exact entry "www.example.test" in '
                          'records.type_a, address "10.0.0.10"'),
    ("a.b.dev.test", 'A "a.b.dev.test": wildcard entry "*.dev.test" in records.type_a, address '
                     '"10.0.1.1"'),
    ("dev.test", 'A "dev.test": no entry "dev.test" in records.type_a: the upstream resolver '
                 '"127.0.0.1:53" is asked (no IPv4 address: NODATA; a name it does not know: '
                 'NXDOMAIN; a failure: SERVFAIL)'),  # two labels have no wildcard key
    ("Other.Example.TEST", 'A "Other.Example.TEST": no entry "other.example.test" nor '
                           '"*.example.test" in records.type_a: the upstream resolver '
                           '"127.0.0.1:53" is asked (no IPv4 address: NODATA; a name it does not '
                           'know: NXDOMAIN; a failure: SERVFAIL)'),
    # Names meet the table in any letter case.
    ("WWW.example.test", 'A "WWW.example.test": exact entry "www.example.test" in '
                         'records.type_a, address "10.0.0.10"'),
    ("X.DEV.Test", 'A "X.DEV.Test": wildcard entry "*.dev.test" in records.type_a, address '
                   '"10.0.1.1"'),
    ("six.test", 'A "six.test": exact entry "six.test" in records.type_a, address "2001:db8::1", '
                 'not an IPv4 address: NOERROR without an answer record (NODATA)'),
])
def test_explain_a(tmp_path, name, answer):
    (tmp_path / "dns.yml").write_text(with_line(GOOD, "  type_ns:",
                                                '    six.test: "2001:db8::1"\n  type_ns:'))
    result = checkconf("-q", "--explain", name, cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.splitlines()[0] == answer
    assert result.stdout.splitlines()[2] == (
        f'other types "{name.rstrip(".")}": NOERROR without an answer record (NODATA); ANY is '
        "answered as A")


@pytest.mark.parametrize("name,answer", [
    ("example.test.", 'NS "example.test": ns1.example.test. (entry in records.type_ns)'),
    ("other.test", 'NS "other.test": ns1.yamldns.local. (the default: no entry in '
                   'records.type_ns)'),
    ("EXAMPLE.Test", 'NS "EXAMPLE.Test": ns1.example.test. (entry in records.type_ns)'),
    ("empty.test", 'NS "empty.test": NOERROR without an answer record (NODATA): the entry in '
                   'records.type_ns is empty'),
])
def test_explain_ns(tmp_path, name, answer):
    (tmp_path / "dns.yml").write_text(with_line(GOOD, "    example.test: ns1.example.test.",
                                                '    example.test: ns1.example.test.\n'
                                                '    empty.test: ""'))
    result = checkconf("-q", f"--explain={name}", cwd=tmp_path)
    assert result.stdout.splitlines()[1] == answer


@pytest.mark.parametrize("args,status,stream", [
    (["--help"], 0, "stdout"),
    (["--version"], 0, "stdout"),
    (["--bogus"], 2, "stderr"),
    (["--explain"], 2, "stderr"),
    (["a", "b"], 2, "stderr"),
])
def test_usage(tmp_path, args, status, stream):
    result = checkconf(*args, cwd=tmp_path)
    assert result.returncode == status
    text = getattr(result, stream)
    assert ("yamldns-checkconf " if args == ["--version"] else "usage: yamldns-checkconf") in text


def big_table(names, bad_a, twins, ns_names, bare_ns):
    """A dns.yml with `names` type_a names and `ns_names` type_ns entries, and the warnings the
    checker gives for it in order: values in `bad_a` are no IPv4 address; each name in `twins`
    (by number: its new value) is written again later in other letter case; type_ns entries in
    `bare_ns` lack the final dot."""
    lines = ["port: 5353", "network: udp", "alternate_resolver:", "  ip: 127.0.0.1", "  port: 53",
             "records:", "  type_a:"]
    warnings = []
    line_of = {}

    def entry(key, value):
        lines.append(f"    {key}: {value}")
        return len(lines), 4 + len(key) + 3  # the value's column: after "    ", key and ": "

    def bad_value(at, value, name):
        warnings.append((at, f"records.type_a value \"{value}\" for {name} is not an IPv4 "
                             "address: A questions for the name get NOERROR without an answer "
                             "record (NODATA)"))

    for i in range(names):
        value = "10.0.0" if i in bad_a else f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}"
        line_of[i], column = entry(f"host{i}.big.test", value)
        if i in bad_a and i not in twins:  # a twin's value is the one read
            bad_value((line_of[i], column), value, f"host{i}.big.test")
    for i, value in twins.items():
        line, column = entry(f"HOST{i}.Big.test", value)
        warnings.append(((line, 5), f'key "HOST{i}.Big.test" differs from "host{i}.big.test" '
                                    f"({line_of[i]}:5) only in letter case: the later one wins"))
        if value == "10.0.0":
            bad_value((line, column), value, f"host{i}.big.test")
    lines.append("  type_ns:")
    for j in range(ns_names):
        host = f"ns.zone{j}.big.test"
        at = entry(f"zone{j}.big.test", host if j in bare_ns else host + ".")
        if j in bare_ns:
            warnings.append((at, f'records.type_ns value "{host}" for zone{j}.big.test has no '
                                 f'final dot: NS questions for the name get no reply; write '
                                 f'"{host}."'))
    lines.append("alternate_resolvers: {}")
    warnings.append(((len(lines), 1), 'key "alternate_resolvers" is never read (did you mean '
                                      '"alternate_resolver"?)'))
    return "\n".join(lines) + "\n", [f"dns.yml:{l}:{c}: warning: {t}" for (l, c), t in warnings]


def test_big_table_gets_every_warning_at_its_place(tmp_path):
    names = 200_000
    text, expected = big_table(
        names, bad_a={7, 99_999, 150_000, names - 1},
        # A good name turned bad, a bad one mended, and one rewritten the same way.
        twins={3: "10.0.0", 150_000: "10.1.2.3", 180_000: "10.9.9.9"},
        ns_names=20_000, bare_ns={0, 12_345, 19_999})
    (tmp_path / "dns.yml").write_text(text)
    # Only a hang guard.
    result = checkconf(cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr[:2000]
    assert result.stderr.splitlines() == expected
    assert "type_a:   200000 names, 0 wildcards\ntype_ns:  20000 entries\n" in result.stdout
