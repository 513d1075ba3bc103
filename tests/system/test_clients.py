"""The daemon behind the resolvers and client libraries users put in front of it: each client
asks for an exact table name, the same name with capitals, a wildcard name, a name answered
through the upstream, a name nobody knows, and an AAAA and an MX question for a table name.

Every resolver runs in the foreground on a loopback address of its own, forwarding (or, for
Unbound, stubbing) the zone test. to the daemon on 127.0.0.1:53. With YAMLDNS_CLIENT_MATRIX set
to a path, the outcomes are written there as a table of clients and cases."""

import os
import pathlib
import re
import shutil
import subprocess
import time

import dns.exception
import dns.flags
import dns.message
import dns.query
import dns.rcode
import dns.rdatatype
import dns.resolver
import pytest

from conftest import FakeUpstream, config, launch, listening, query, wait_for

HERE = pathlib.Path(__file__).parent
TABLE = {"www.example.test": "10.0.0.1", "caps.example.test": "10.0.0.2", "*.dev.test": "10.0.1.1"}
UPSTREAM_PORT = 5300
UPSTREAM_NAMES = {"fwd.test.": ["192.0.2.7"]}
RESOLV = "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n"
TCP_DAEMON = "10.53.1.2"  # the TCP daemon's own namespace, over a veth pair

# case: (question name, type, what the client must end with). "NXDOMAIN|SERVFAIL": either one,
# but never an answer and never an unreadable reply.
CASES = {
    "exact": ("www.example.test", "A", "10.0.0.1"),
    # A name no case asked before, so that no resolver answers it from its cache.
    "capitals": ("CAPS.Example.TEST", "A", "10.0.0.2"),
    "wildcard": ("api.dev.test", "A", "10.0.1.1"),
    "upstream": ("fwd.test", "A", "192.0.2.7"),
    "unknown": ("nobody.test", "A", "NXDOMAIN|SERVFAIL"),
    "AAAA": ("www.example.test", "AAAA", "NODATA"),
    "MX": ("www.example.test", "MX", "NODATA"),
}
RESOLVERS = {  # name: (address, port)
    "unbound": ("127.0.0.11", 5301),
    "unbound caps-for-id": ("127.0.0.12", 5302),
    "unbound qname-minimisation": ("127.0.0.13", 5303),
    "kresd": ("127.0.0.14", 5304),
    "dnsmasq": ("127.0.0.15", 5305),
}
LIBRARIES = ["glibc AF_INET", "glibc AF_UNSPEC", "musl AF_INET", "musl AF_UNSPEC", "c-ares",
             "dnspython"]
TCP_CLIENTS = ["kdig TCP", "dig TCP"]
CLIENTS = list(RESOLVERS) + LIBRARIES + TCP_CLIENTS

outcomes = {}  # (client, case) -> outcome text, for the matrix


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


# ---- the daemons and the upstream -------------------------------------------------------------

def lay_etc(workdir):
    """Test copies of resolv.conf and nsswitch.conf over /etc, for the daemon's resolver and the
    C libraries: DNS only, through the daemon. Returns the mounts to undo."""
    orig, fake = workdir / "orig-etc", workdir / "etc"
    orig.mkdir()
    fake.mkdir()
    subprocess.run(["mount", "--bind", "/etc", str(orig)], check=True)
    for entry in os.listdir(orig):
        if entry not in ("resolv.conf", "nsswitch.conf"):
            os.symlink(orig / entry, fake / entry)
    (fake / "resolv.conf").write_text(RESOLV)
    (fake / "nsswitch.conf").write_text("hosts: dns\n")
    subprocess.run(["mount", "--bind", str(fake), "/etc"], check=True)
    return [pathlib.Path("/etc"), orig]


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """The UDP daemon on 127.0.0.1:53, the TCP daemon in a namespace of its own at 10.53.1.2:53
    (one process serves one transport, and each needs port 80), and their upstream."""
    work = tmp_path_factory.mktemp("clients")
    mounts = lay_etc(work)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)  # for ip netns
    for c in ["ip netns add tcpd", "ip link add v0 type veth peer name v1 netns tcpd",
              "ip addr add 10.53.1.1/30 dev v0", "ip link set v0 up",
              f"ip -n tcpd addr add {TCP_DAEMON}/30 dev v1", "ip -n tcpd link set v1 up",
              "ip -n tcpd link set lo up"]:
        subprocess.run(c.split(), check=True)
    up = FakeUpstream("0.0.0.0", UPSTREAM_PORT)
    up.table = UPSTREAM_NAMES
    daemons = []
    try:
        (work / "udp").mkdir()
        daemons.append(launch(work / "udp", config(port=53, type_a=TABLE,
                                                   upstream=("127.0.0.1", UPSTREAM_PORT)),
                              wait_port=53))
        (work / "tcp").mkdir()
        daemons.append(launch(work / "tcp", config(port=53, network="tcp", type_a=TABLE,
                                                   upstream=("10.53.1.1", UPSTREAM_PORT)),
                              http=False, prefix=["ip", "netns", "exec", "tcpd"]))
        wait_for(lambda: subprocess.run(["ip", "netns", "exec", "tcpd", "ss", "-Htln",
                                         "sport = :53"], capture_output=True, text=True).stdout,
                 10, "the TCP daemon's listener")
        yield work
    finally:
        for d in daemons:
            d.stop()
        up.close()
        subprocess.run(["ip", "netns", "del", "tcpd"], check=False)
        subprocess.run(["umount", "-l", "/run"], check=False)
        for m in mounts:
            subprocess.run(["umount", "-l", str(m)], check=False)


# ---- the resolvers ----------------------------------------------------------------------------

def unbound_conf(workdir, address, port, options):
    return f"""server:
  interface: {address}@{port}
  port: {port}
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "{workdir}"
  pidfile: ""
  use-syslog: no
  logfile: ""
  do-ip6: no
  so-reuseport: no
  access-control: 127.0.0.0/8 allow
  do-not-query-localhost: no
  module-config: "iterator"
  local-zone: "test." nodefault
{options}
stub-zone:
  name: "test."
  stub-addr: 127.0.0.1@53
"""


def kresd_conf(workdir, address, port):
    return f"""net.listen('{address}', {port}, {{ kind = 'dns' }})
trust_anchors.set_insecure({{'test.'}})
cache.open(10 * MB, 'lmdb://{workdir}/cache')
policy.add(policy.suffix(policy.FORWARD('127.0.0.1@53'), {{todname('test.')}}))
"""


def resolver_command(name, workdir):
    address, port = RESOLVERS[name]
    if name.startswith("unbound"):
        options = {"unbound": "",
                   "unbound caps-for-id": "  use-caps-for-id: yes",
                   "unbound qname-minimisation": "  qname-minimisation: yes"}[name]
        conf = workdir / "unbound.conf"
        conf.write_text(unbound_conf(workdir, address, port, options))
        return "unbound", [program("unbound"), "-d", "-c", str(conf)]
    if name == "kresd":
        conf = workdir / "kresd.conf"
        conf.write_text(kresd_conf(workdir, address, port))
        return "knot-resolver", [program("kresd"), "-n", "-q", "-c", str(conf), str(workdir)]
    return "dnsmasq-base", [program("dnsmasq"), "--keep-in-foreground", "--conf-file=/dev/null",
                            "--no-resolv", "--no-hosts", "--user=root", "--pid-file=",
                            f"--listen-address={address}", "--bind-interfaces",
                            f"--port={port}", "--server=/test/127.0.0.1#53", "--cache-size=0"]


@pytest.fixture(scope="module")
def resolver(request, served):
    """The resolver named by the indirect parameter, started once for its cases."""
    name = request.param
    workdir = served / name.replace(" ", "-")
    workdir.mkdir()
    package, command = resolver_command(name, workdir)
    if command[0] is None:
        pytest.skip(f"{name}: Debian package {package} is not installed")
    address, port = RESOLVERS[name]
    log = open(workdir / "log", "w")
    proc = subprocess.Popen(command, cwd=workdir, stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: listening(port, "udp") or proc.poll() is not None, 10, name)
        assert proc.poll() is None, (workdir / "log").read_text()
        yield name, address, port
    finally:
        proc.terminate()
        proc.wait(10)
        log.close()


# ---- asking and reading the outcome -----------------------------------------------------------

def message_outcome(msg, rdtype):
    """The address (A), "NODATA", or the RCODE's name of a reply that the strict parser read."""
    rcode = msg.rcode()
    if rcode != dns.rcode.NOERROR:
        return dns.rcode.to_text(rcode)
    records = [r for rrset in msg.answer if rrset.rdtype == dns.rdatatype.from_text(rdtype)
               for r in rrset]
    wrong = [rrset for rrset in msg.answer if rrset.rdtype != dns.rdatatype.from_text(rdtype)
             and rrset.rdtype != dns.rdatatype.CNAME]
    if wrong:
        return "answer of type " + dns.rdatatype.to_text(wrong[0].rdtype)
    if not records:
        return "NODATA"
    return " ".join(sorted(r.to_text() for r in records))


def ask_server(address, port, name, rdtype, tcp=False):
    q = dns.message.make_query(name, rdtype, want_dnssec=False)
    try:
        if tcp:
            msg = dns.query.tcp(q, address, port=port, timeout=10)
        else:
            msg = dns.query.udp(q, address, port=port, timeout=10)
    except dns.exception.Timeout:
        return "timeout"
    except dns.exception.FormError as e:  # the strict parser could not read the reply
        return f"unreadable: {e}"
    return message_outcome(msg, rdtype)


def ask_getaddrinfo(binary, name, family):
    out = subprocess.run([binary, name, family], capture_output=True, text=True, timeout=30)
    lines = out.stdout.split()
    if out.returncode == 0:
        v4 = sorted(a for a in lines if ":" not in a)
        v6 = sorted(a for a in lines if ":" in a)
        return " ".join(v4 + v6)
    return {"EAI_NONAME": "NXDOMAIN", "EAI_AGAIN": "SERVFAIL", "EAI_NODATA": "NODATA",
            "EAI_FAIL": "SERVFAIL"}.get(lines[0] if lines else "", out.stdout.strip())


def ask_cares(name, rdtype):
    out = subprocess.run(["node", str(HERE / "clients" / "cares.js"), "127.0.0.1", name, rdtype],
                         capture_output=True, text=True, timeout=30)
    text = out.stdout.strip()
    if out.returncode != 0:
        return f"failed: {out.stderr.strip()[:200]}"
    return {"ENODATA": "NODATA", "ENOTFOUND": "NXDOMAIN", "ESERVFAIL": "SERVFAIL"}.get(
        text, " ".join(sorted(text.split("\n"))) if text else "an empty list")


def ask_dnspython(name, rdtype):
    r = dns.resolver.Resolver(configure=False)
    r.nameservers = ["127.0.0.1"]
    r.lifetime = 10
    try:
        answer = r.resolve(name, rdtype, search=False)
    except dns.resolver.NXDOMAIN:
        return "NXDOMAIN"
    except dns.resolver.NoAnswer:
        return "NODATA"
    except dns.resolver.NoNameservers as e:
        return "SERVFAIL" if "SERVFAIL" in str(e) else "unreadable: " + str(e).split("answered ")[-1]
    return " ".join(sorted(rr.to_text() for rr in answer))


def closed_connections():
    """The client ports of the connections to the TCP daemon that wait in TIME-WAIT: on this
    side, or on the daemon's when it closed first."""
    ours = subprocess.run(["ss", "-Htan", "state", "time-wait", "dst", f"{TCP_DAEMON}:53"],
                          capture_output=True, text=True, check=True).stdout
    theirs = subprocess.run(["ip", "netns", "exec", "tcpd", "ss", "-Htan", "state", "time-wait",
                             "sport", "= :53"], capture_output=True, text=True, check=True).stdout
    return ({line.split()[-2].rsplit(":", 1)[1] for line in ours.splitlines()} |
            {line.split()[-1].rsplit(":", 1)[1] for line in theirs.splitlines()})


def ask_dig_tcp(tool, name, rdtype):
    """Two queries on one TCP connection: the case's question, then the exact name's A. Both
    replies must come and read without a warning; the outcome is the first one's."""
    tries = ["+retry=0"] if tool == "kdig" else ["+tries=1"]
    command = [tool, f"@{TCP_DAEMON}", "+tcp", "+keepopen", "+timeout=10", *tries,
               name, rdtype, "www.example.test", "A"]
    before = closed_connections()
    out = subprocess.run(command, capture_output=True, text=True, timeout=60)
    text = out.stdout + out.stderr
    # Whichever end closes first keeps the connection in TIME-WAIT for a minute; it gets there
    # once the other end has closed too, which may come after the tool has exited.
    deadline = time.monotonic() + 10
    while not (closed := closed_connections() - before) and time.monotonic() < deadline:
        time.sleep(0.02)
    connections = len(closed)
    if connections != 1:
        return f"{connections} connections"
    # "recursion requested but not available" is true of an authoritative server.
    warnings = [line for line in text.splitlines()
                if re.search(r"malformed|extra bytes|parse|truncated", line, re.I)]
    if warnings:
        return "unreadable: " + "; ".join(warnings)
    replies = text.split("->>HEADER<<-")[1:]
    if len(replies) != 2:
        return f"{len(replies)} replies: {text.strip()[:300]}"
    first = replies[0]
    status = re.search(r"status: (\w+)", first)[1]
    if status != "NOERROR":
        return status
    section = first.split("ANSWER SECTION:")[1].split("\n\n")[0] if "ANSWER SECTION:" in first else ""
    data = [f[-1] for f in (line.split() for line in section.strip().splitlines())
            if len(f) >= 5 and f[-2] == rdtype]
    return " ".join(sorted(data)) if data else "NODATA"


# ---- the matrix -------------------------------------------------------------------------------

def expected(client, case):
    """What `client` must end with: getaddrinfo(AF_UNSPEC) asks A and AAAA at once, and gets
    the table name's IPv4 address alone when the AAAA reply is empty."""
    if case == "AAAA" and client.endswith("AF_UNSPEC"):
        return "10.0.0.1"
    return CASES[case][2]


def acceptable(client, case, outcome):
    return outcome in expected(client, case).split("|")


def record(client, case, outcome):
    outcomes[(client, case)] = outcome
    name, rdtype, _ = CASES[case]
    assert acceptable(client, case, outcome), f"{client}, {case} ({name} {rdtype}): {outcome}"


@pytest.fixture(scope="module", autouse=True)
def matrix():
    """Writes the outcomes as a table when YAMLDNS_CLIENT_MATRIX names a file."""
    yield
    path = os.environ.get("YAMLDNS_CLIENT_MATRIX")
    if not path:
        return
    rows = ["| client | " + " | ".join(CASES) + " |", "|---" * (len(CASES) + 1) + "|"]
    for client in CLIENTS:
        cells = []
        for case in CASES:
            outcome = outcomes.get((client, case), "skipped")
            mark = "" if outcome in ("skipped", "n/a") or acceptable(client, case, outcome) else " ✗"
            cells.append(outcome + mark)
        rows.append(f"| {client} | " + " | ".join(cells) + " |")
    pathlib.Path(path).write_text("\n".join(rows) + "\n")


@pytest.mark.parametrize("resolver", list(RESOLVERS), indirect=True)
@pytest.mark.parametrize("case", list(CASES))
def test_resolver(resolver, case):
    name, address, port = resolver
    qname, rdtype, _ = CASES[case]
    record(name, case, ask_server(address, port, qname, rdtype))


@pytest.fixture(scope="module")
def getaddrinfo_programs(served):
    """The getaddrinfo program built against glibc and, statically, against musl."""
    built = {}
    source = HERE / "clients" / "getaddrinfo.c"
    for library, compiler, flags in (("glibc", "cc", []), ("musl", "musl-gcc", ["-static"])):
        if shutil.which(compiler):
            target = served / f"getaddrinfo-{library}"
            subprocess.run([compiler, *flags, "-O2", "-o", str(target), str(source)], check=True)
            built[library] = str(target)
    return built


@pytest.mark.parametrize("library", ["glibc", "musl"])
@pytest.mark.parametrize("family", ["inet", "unspec"])
@pytest.mark.parametrize("case", list(CASES))
def test_getaddrinfo(served, getaddrinfo_programs, library, family, case):
    client = f"{library} AF_{family.upper()}"
    if library not in getaddrinfo_programs:
        pytest.skip("musl-gcc missing: Debian package musl-tools is not installed")
    qname, rdtype, _ = CASES[case]
    if rdtype == "MX" or (rdtype == "AAAA" and family == "inet"):
        outcomes[(client, case)] = "n/a"
        pytest.skip(f"getaddrinfo({family}) asks no {rdtype} question")
    record(client, case, ask_getaddrinfo(getaddrinfo_programs[library], qname, family))


@pytest.mark.parametrize("case", list(CASES))
def test_cares(served, case):
    if not shutil.which("node"):
        pytest.skip("node missing: Debian package nodejs is not installed")
    qname, rdtype, _ = CASES[case]
    record("c-ares", case, ask_cares(qname, rdtype))


@pytest.mark.parametrize("case", list(CASES))
def test_dnspython(served, case):
    qname, rdtype, _ = CASES[case]
    record("dnspython", case, ask_dnspython(qname, rdtype))


@pytest.mark.parametrize("tool,package", [("kdig", "knot-dnsutils"), ("dig", "bind9-dnsutils")])
@pytest.mark.parametrize("case", list(CASES))
def test_two_queries_on_one_tcp_connection(served, tool, package, case):
    if not shutil.which(tool):
        pytest.skip(f"{tool} missing: Debian package {package} is not installed")
    qname, rdtype, _ = CASES[case]
    record(f"{tool} TCP", case, ask_dig_tcp(tool, qname, rdtype))
