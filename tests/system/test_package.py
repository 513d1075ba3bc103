"""The Debian package: built by dpkg-buildpackage from a copy of the sources (unit tests left to
the package's own check, nocheck here), inspected, then installed into and purged from a scratch
root with dpkg --root. Nothing is installed on this machine.

Needs YAMLDNS_BUILD_DIR, a configured tree: its sources are the ones packaged, and its plain
`cmake --install` is what the package must hold beside its own files."""

import gzip
import os
import re
import stat
import shutil
import subprocess
from pathlib import Path

import pytest
import yaml

BUILD_DIR = os.environ.get("YAMLDNS_BUILD_DIR")
if not BUILD_DIR:
    pytest.skip("YAMLDNS_BUILD_DIR names no build tree", allow_module_level=True)
if shutil.which("dpkg-buildpackage") is None or shutil.which("dh") is None:
    pytest.skip("dpkg-dev and debhelper are not installed", allow_module_level=True)
BUILD_DIR = Path(BUILD_DIR)
SOURCE_DIR = Path(
    re.search(
        r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", (BUILD_DIR / "CMakeCache.txt").read_text(), re.M
    ).group(1)
)
UNIT = "lib/systemd/system/yamldns.service"
CONFFILE = "/etc/yamldns/dns.yml"
# What the package holds besides the plain install's files: its conffile and Debian's documents.
PACKAGE_OWN = {
    "etc/yamldns/dns.yml", "usr/share/doc/yamldns/copyright", "usr/share/doc/yamldns/changelog.gz",
}
RUNTIME_PACKAGES = ("libc6", "libstdc++6", "libgcc-s1", "libyaml-0-2")


def run(*args, timeout=120, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=timeout,
                          **kwargs)


def files_of(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """The .deb files made from a copy of the sources' tracked and new files."""
    top = tmp_path_factory.mktemp("deb")
    source = top / "yamldns"
    listed = run("git", "-C", str(SOURCE_DIR), "ls-files", "-z", "-co", "--exclude-standard").stdout
    paths = [p for p in listed.split("\0") if p and (SOURCE_DIR / p).is_file()]
    source.mkdir()
    for path in paths:
        (source / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE_DIR / path, source / path)
    # At most four compilers: this build shares the machine with the other system tests.
    jobs = min(len(os.sched_getaffinity(0)), 4)
    env = dict(os.environ, DEB_BUILD_OPTIONS=f"nocheck parallel={jobs}")
    result = subprocess.run(["dpkg-buildpackage", "-b", "-us", "-uc"], cwd=source, env=env,
                            capture_output=True, text=True, timeout=1500)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    debs = {p.name.split("_")[0]: p for p in top.glob("*.deb")}
    assert set(debs) == {"yamldns", "yamldns-dbgsym"}, debs
    return top, debs


@pytest.fixture(scope="module")
def deb(built):
    return built[1]["yamldns"]


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    target = tmp_path_factory.mktemp("root")
    run("dpkg-deb", "-x", str(deb), str(target))
    return target


@pytest.fixture(scope="module")
def fields(deb):
    text = run("dpkg-deb", "-f", str(deb)).stdout
    return dict(re.findall(r"^(\S+): (.*)$", text, re.M))


@pytest.fixture(scope="module")
def unit(root):
    settings = {}
    for line in (root / UNIT).read_text().splitlines():
        if "=" in line and not line.startswith(("#", ";")):
            key, value = line.split("=", 1)
            settings.setdefault(key.strip(), []).append(value.strip())
    return settings


@pytest.fixture(scope="module")
def plain_install(tmp_path_factory):
    """What `cmake --install` of the build tree puts under /usr."""
    stage = tmp_path_factory.mktemp("stage")
    run("cmake", "--install", str(BUILD_DIR), "--prefix", "/usr", env=dict(os.environ, DESTDIR=str(stage)))
    return stage


def test_package_holds_the_plain_install_and_its_own_files(root, plain_install):
    expected = set()
    for path in files_of(plain_install):
        # A prefix install keeps the unit under the prefix; the package puts it where systemd
        # looks; debhelper compresses the man pages.
        path = re.sub(r"^usr/lib/systemd/system/", "lib/systemd/system/", path)
        expected.add(path + ".gz" if path.startswith("usr/share/man/") else path)
    assert files_of(root) == expected | PACKAGE_OWN
    assert "usr/sbin/yamldns" in expected


def test_executables_are_hardened(root):
    check = shutil.which("hardening-check")
    if check is None:
        pytest.skip("hardening-check is not installed (package devscripts)")
    programs = sorted((root / "usr/sbin").iterdir())
    assert programs
    # Debian 12's C start-up files carry no control flow protection note, so no program has one.
    result = subprocess.run([check, "--nocfprotection", *map(str, programs)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


def test_debug_symbols_are_in_the_dbgsym_package(built, root, tmp_path):
    run("dpkg-deb", "-x", str(built[1]["yamldns-dbgsym"]), str(tmp_path))
    for program in (root / "usr/sbin").iterdir():
        notes = run("readelf", "-n", str(program)).stdout
        build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
        debug = tmp_path / f"usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"
        assert debug.is_file(), f"no debug file for {program.name}"
        assert ".debug_info" in run("readelf", "-S", str(debug)).stdout
        assert ".debug_info" not in run("readelf", "-S", str(program)).stdout


def test_lintian_finds_no_error_or_warning(built):
    lintian = shutil.which("lintian")
    if lintian is None:
        pytest.skip("lintian is not installed")
    changes = next(built[0].glob("*.changes"))
    result = subprocess.run([lintian, "--pedantic", str(changes)], capture_output=True,
                            text=True, timeout=600)
    tags = [l for l in result.stdout.splitlines() if re.match(r"[EW]: ", l)]
    assert not tags, result.stdout


def test_control_fields(fields):
    assert fields["Package"] == "yamldns"
    assert fields["Section"] == "net"
    assert fields["Homepage"].startswith("https://")
    assert fields["Architecture"] == run("dpkg", "--print-architecture").stdout.strip()


def depends_names(fields):
    names = set()
    for alternatives in fields.get("Depends", "").split(","):
        for alternative in alternatives.split("|"):
            if alternative.strip():
                names.add(alternative.split()[0].split(":")[0])
    return names


def test_depends_cover_every_linked_library(root, fields):
    declared = depends_names(fields)
    assert set(RUNTIME_PACKAGES) <= declared, fields.get("Depends")
    for program in (root / "usr/sbin").iterdir():
        dynamic = run("readelf", "-d", str(program)).stdout
        for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic):
            owners = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True,
                                    text=True, timeout=60).stdout
            packages = {line.split(":")[0] for line in owners.splitlines() if line.strip()}
            assert packages & declared, f"{soname} comes from {packages}, Depends has {declared}"


def test_conffile_names_no_upstream_resolver(root, deb, tmp_path):
    run("dpkg-deb", "-e", str(deb), str(tmp_path / "DEBIAN"))
    assert (tmp_path / "DEBIAN/conffiles").read_text().split() == [CONFFILE]
    config = yaml.safe_load((root / CONFFILE.lstrip("/")).read_text())
    assert "alternate_resolver" not in {str(k).lower().split(".")[0] for k in config}
    assert config["records"]["type_a"], "the default answers some names from its table"


def test_unit_check_passes_on_the_shipped_conffile(root):
    # ExecStartPre runs the packaged checker on the packaged file: it must let the start go on.
    result = subprocess.run([str(root / "usr/sbin/yamldns-checkconf"), "-q", "--strict",
                             str(root / "etc/yamldns")],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert ": error:" not in result.stdout + result.stderr


def test_unit_runs_the_installed_daemon(root, unit):
    assert unit["WorkingDirectory"] == ["/etc/yamldns"]
    for command in unit["ExecStart"] + unit.get("ExecStartPre", []):
        program = root / command.split()[0].lstrip("-").lstrip("/")
        assert program.is_file() and os.access(program, os.X_OK), command
    # The checker vets the file before every start; the start waits for the daemon's READY=1.
    assert unit["ExecStartPre"] == ["/usr/sbin/yamldns-checkconf -q --strict"]
    assert unit["Type"] == ["notify"]
    assert int(unit["StartLimitBurst"][0]) > 0


def test_unit_ends_the_daemon_with_an_interrupt_and_binds_low_ports(unit):
    assert unit["KillSignal"] == ["SIGINT"]
    assert "CAP_NET_BIND_SERVICE" in unit["AmbientCapabilities"][0].split()
    assert "CAP_NET_BIND_SERVICE" in unit["CapabilityBoundingSet"][0].split()


def test_unit_keeps_every_console_line_in_the_journal(unit):
    # journald's default limit (10,000 lines in 30 s per unit) would drop lines under load.
    assert unit["StandardOutput"] == ["journal"]
    assert unit["LogRateLimitIntervalSec"] == ["0"]


def test_unit_verifies(root, unit, tmp_path):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed (package systemd)")
    # verify looks for the programs on this machine: point it at the unpacked ones.
    text = re.sub(r"^(ExecStart(?:Pre)?=-?)/", rf"\g<1>{root}/", (root / UNIT).read_text(),
                  flags=re.M)
    copy = tmp_path / "yamldns.service"
    copy.write_text(text)
    result = subprocess.run([analyze, "verify", "--man=no", str(copy)], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0 and not result.stderr.strip(), result.stderr


def test_files_belong_to_root(deb):
    listing = run("dpkg-deb", "-c", str(deb)).stdout.splitlines()
    assert listing
    for line in listing:
        assert line.split()[1] == "root/root", line


@pytest.mark.parametrize("script", ["postinst", "prerm", "postrm"])
def test_maintainer_script_is_executable_shell(deb, tmp_path, script):
    run("dpkg-deb", "-e", str(deb), str(tmp_path / "DEBIAN"))
    path = tmp_path / "DEBIAN" / script
    assert stat.S_IMODE(path.stat().st_mode) == 0o755
    run("sh", "-n", str(path))


def test_man_page_renders_without_warnings(root):
    groff = shutil.which("groff")
    if groff is None:
        pytest.skip("groff is not installed (package groff-base)")
    page = gzip.decompress((root / "usr/share/man/man8/yamldns.8.gz").read_bytes())
    result = subprocess.run(
        [groff, "-man", "-Tutf8", "-ww"], input=page, capture_output=True, timeout=60
    )
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    text = re.sub(r".\x08", "", result.stdout.decode())
    for heading in ("NAME", "SYNOPSIS", "CONFIGURATION", "SIGNALS AND EXIT STATUS", "FILES"):
        assert re.search(rf"^{heading}$", text, re.M), f"no {heading} section"


def test_plain_install_leaves_etc_alone(tmp_path):
    # /etc/yamldns/dns.yml belongs to the package; an install into a prefix stays inside it.
    stage = tmp_path / "stage"
    run("cmake", "--install", str(BUILD_DIR), "--prefix", "/opt/yamldns",
        env=dict(os.environ, DESTDIR=str(stage)))
    assert (stage / "opt/yamldns/sbin/yamldns").is_file()
    assert (stage / "opt/yamldns/share/doc/yamldns/examples/dns.yml").is_file()
    unit = (stage / "opt/yamldns/lib/systemd/system/yamldns.service").read_text()
    assert re.search(r"^ExecStart=/opt/yamldns/sbin/yamldns$", unit, re.M)
    assert set(os.listdir(stage)) == {"opt"}


@pytest.fixture
def scratch(tmp_path):
    """An empty system for dpkg --root: a database and nothing installed."""
    target = tmp_path / "scratch"
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        (target / d).mkdir(parents=True)
    (target / "var/lib/dpkg/status").write_text("")
    return target


def dpkg(scratch, *args):
    # The maintainer scripts run here, not chrooted into a root with no shell; they act on
    # DPKG_ROOT. The libraries the package depends on are not installed in the scratch root.
    return run("dpkg", f"--root={scratch}", "--force-script-chrootless", "--force-depends",
               "--log=/dev/null", *args)


WANTS = "etc/systemd/system/multi-user.target.wants/yamldns.service"


def test_install_enables_and_purge_leaves_nothing(deb, root, scratch):
    host_link = Path("/") / WANTS
    host_had_link = host_link.is_symlink()
    dpkg(scratch, "--install", str(deb))
    installed = files_of(scratch)
    assert files_of(root) <= installed
    link = scratch / WANTS
    assert link.is_symlink() and os.readlink(link) == f"/{UNIT}"

    dpkg(scratch, "--purge", "yamldns")
    left = {f for f in files_of(scratch) if not f.startswith("var/lib/dpkg/")}
    assert not left, f"left after purge: {sorted(left)}"
    for gone in ("etc/yamldns", "etc/systemd/system/multi-user.target.wants"):
        assert not (scratch / gone).exists(), gone
    assert host_link.is_symlink() == host_had_link, "the scripts touched this machine"


def test_remove_keeps_the_conffile_and_purge_drops_it(deb, scratch):
    dpkg(scratch, "--install", str(deb))
    dpkg(scratch, "--remove", "yamldns")
    assert (scratch / CONFFILE.lstrip("/")).is_file()
    assert not (scratch / "usr/sbin/yamldns").exists()
    dpkg(scratch, "--purge", "yamldns")
    assert not (scratch / CONFFILE.lstrip("/")).exists()
