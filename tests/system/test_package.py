"""The Debian package: what cpack builds from a release tree, and what it would install.

Needs YAMLDNS_BUILD_DIR, a configured and built tree. The package is built and unpacked into a
temporary folder; nothing is installed on this machine.
"""

import gzip
import os
import re
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

BUILD_DIR = os.environ.get("YAMLDNS_BUILD_DIR")
if not BUILD_DIR:
    pytest.skip("YAMLDNS_BUILD_DIR names no build tree", allow_module_level=True)
BUILD_DIR = Path(BUILD_DIR)
# The sources that tree was configured from.
SOURCE_DIR = Path(
    re.search(
        r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", (BUILD_DIR / "CMakeCache.txt").read_text(), re.M
    ).group(1)
)

UNIT_PATHS = ("usr/lib/systemd/system/yamldns.service", "lib/systemd/system/yamldns.service")
CONFFILE = "/etc/yamldns/dns.yml"
# The libraries the daemon links: the C and C++ runtimes and the YAML parser.
RUNTIME_PACKAGES = ("libc6", "libstdc++6", "libgcc-s1", "libyaml-0-2")


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=120, **kwargs)


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    out = tmp_path_factory.mktemp("cpack")
    run("cpack", "--config", str(BUILD_DIR / "CPackConfig.cmake"), "-G", "DEB", "-B", str(out))
    debs = sorted(out.glob("*.deb"))
    assert len(debs) == 1, f"cpack made {debs}"
    return debs[0]


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    target = tmp_path_factory.mktemp("root")
    run("dpkg-deb", "-x", str(deb), str(target))
    return target


@pytest.fixture(scope="module")
def control(deb, tmp_path_factory):
    target = tmp_path_factory.mktemp("control") / "DEBIAN"
    run("dpkg-deb", "-e", str(deb), str(target))
    return target


@pytest.fixture(scope="module")
def fields(deb):
    text = run("dpkg-deb", "-f", str(deb)).stdout
    return dict(re.findall(r"^(\S+): (.*)$", text, re.M))


@pytest.fixture(scope="module")
def unit_path(root):
    found = [root / p for p in UNIT_PATHS if (root / p).is_file()]
    assert found, f"no unit at any of {UNIT_PATHS}"
    return found[0]


@pytest.fixture(scope="module")
def unit(unit_path):
    settings = {}
    for line in unit_path.read_text().splitlines():
        if "=" in line and not line.startswith(("#", ";")):
            key, value = line.split("=", 1)
            settings[key.strip()] = value.strip()
    return settings


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(yamldns\s+VERSION\s+(\S+)", text).group(1)


@pytest.mark.parametrize(
    "path, executable",
    [
        ("usr/bin/yamldns", True),
        ("etc/yamldns/dns.yml", False),
        ("usr/share/doc/yamldns/dns.yml", False),
        ("usr/share/man/man8/yamldns.8.gz", False),
    ],
)
def test_package_holds_file(root, path, executable):
    file = root / path
    assert file.is_file(), f"{path} missing"
    assert bool(file.stat().st_mode & stat.S_IXUSR) == executable


def test_files_belong_to_root(deb):
    listing = run("dpkg-deb", "-c", str(deb)).stdout.splitlines()
    assert listing
    for line in listing:
        assert line.split()[1] == "root/root", line


def test_configuration_is_the_example_marked_as_conffile(root, control):
    example = (SOURCE_DIR / "examples" / "dns.yml").read_bytes()
    assert (root / "etc/yamldns/dns.yml").read_bytes() == example
    assert (root / "usr/share/doc/yamldns/dns.yml").read_bytes() == example
    conffiles = (control / "conffiles").read_text().split()
    assert conffiles == [CONFFILE]
    for path in conffiles:
        assert (root / path.lstrip("/")).is_file(), f"conffile {path} not in the package"


def test_control_fields(fields):
    arch = run("dpkg", "--print-architecture").stdout.strip()
    assert fields["Package"] == "yamldns"
    assert fields["Version"] == project_version()
    assert fields["Architecture"] == arch
    assert fields["Maintainer"] == "yamldns developers <dev@yamldns.invalid>"
    assert fields["Section"] == "net"


def depends_names(fields):
    names = set()
    for alternatives in fields.get("Depends", "").split(","):
        for alternative in alternatives.split("|"):
            if alternative.strip():
                names.add(alternative.split()[0].split(":")[0])
    return names


def test_depends_name_the_runtime_libraries(fields):
    missing = set(RUNTIME_PACKAGES) - depends_names(fields)
    assert not missing, f"Depends: {fields.get('Depends')}"


def test_depends_cover_every_linked_library(root, fields):
    dynamic = run("readelf", "-d", str(root / "usr/bin/yamldns")).stdout
    sonames = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    assert sonames
    declared = depends_names(fields)
    for soname in sonames:
        owners = subprocess.run(
            ["dpkg", "-S", f"*/{soname}"], capture_output=True, text=True, timeout=60
        ).stdout
        packages = {line.split(":")[0] for line in owners.splitlines() if line.strip()}
        assert packages, f"no installed package holds {soname}"
        assert packages & declared, f"{soname} comes from {packages}, Depends has {declared}"


def test_unit_points_at_installed_paths(root, unit):
    workdir = root / unit["WorkingDirectory"].lstrip("/")
    assert workdir.is_dir()
    assert (workdir / "dns.yml").is_file(), "the daemon reads ./dns.yml from its working directory"
    binary = root / unit["ExecStart"].split()[0].lstrip("/")
    assert binary.is_file() and os.access(binary, os.X_OK)


def test_unit_ends_the_daemon_with_an_interrupt_and_binds_low_ports(unit):
    assert unit["KillSignal"] == "SIGINT"
    assert "CAP_NET_BIND_SERVICE" in unit["AmbientCapabilities"].split()
    assert "CAP_NET_BIND_SERVICE" in unit["CapabilityBoundingSet"].split()


def test_unit_verifies(root, unit_path, unit, tmp_path):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed (package systemd)")
    # verify checks that ExecStart exists on this machine, so point it at the unpacked binary.
    installed = unit["ExecStart"].split()[0]
    copy = tmp_path / unit_path.name
    copy.write_text(
        unit_path.read_text().replace(
            f"ExecStart={installed}", f"ExecStart={root}{installed}"
        )
    )
    result = subprocess.run(
        [analyze, "verify", "--man=no", str(copy)], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0 and not result.stderr.strip(), result.stderr


def test_man_page_renders_without_warnings(root, tmp_path):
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


@pytest.mark.parametrize("script", ["postinst", "prerm", "postrm"])
def test_maintainer_script_is_executable_shell(control, script):
    path = control / script
    assert stat.S_IMODE(path.stat().st_mode) == 0o755
    run("sh", "-n", str(path))


@pytest.mark.parametrize(
    "script, argument", [("postinst", "configure"), ("prerm", "remove"), ("postrm", "purge")]
)
def test_maintainer_script_succeeds_without_systemd(control, tmp_path, script, argument):
    if Path("/run/systemd/system").is_dir():
        pytest.skip("systemd runs on this machine; the script would reload or stop it")
    result = subprocess.run(
        ["/bin/sh", str(control / script), argument],
        env={"PATH": str(tmp_path)},  # nothing to call: the script must not need anything
        capture_output=True, text=True, timeout=30,
    )
    assert result.returncode == 0, result.stderr


def test_plain_install_leaves_etc_alone(tmp_path):
    # The conffile's absolute path belongs to the package; an install into a prefix omits it.
    stage = tmp_path / "stage"
    env = dict(os.environ, DESTDIR=str(stage))
    run("cmake", "--install", str(BUILD_DIR), "--prefix", "/opt/yamldns", env=env)
    assert (stage / "opt/yamldns/bin/yamldns").is_file()
    assert (stage / "opt/yamldns/share/doc/yamldns/dns.yml").is_file()
    assert not (stage / "etc").exists()
