"""The container image: deploy/container/build.sh makes it with buildah from a built tree, and its
file system, unpacked, serves DNS and the greeting as the image's own user from the image's own
working directory and entry point, in this test's network namespace. Nothing is pushed or run
through a container engine: an engine may be refused here, an unpacked root never is."""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import dns.rdatatype
import pytest

from conftest import query, wait_for, listening, interrupt

BUILD_DIR = os.environ.get("YAMLDNS_BUILD_DIR")
if not BUILD_DIR:
    pytest.skip("YAMLDNS_BUILD_DIR names no build tree", allow_module_level=True)
if shutil.which("buildah") is None:
    pytest.skip("buildah is not installed (scripts/setup.sh installs it)", allow_module_level=True)
REPO = Path(__file__).resolve().parents[2]
SIZE_LIMIT = 15_000_000  # bytes, the unpacked layers


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=300, **kwargs)


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    """The image as an OCI directory: (config, [layer paths])."""
    tag = f"localhost/yamldns-test:{os.getpid()}"
    run("bash", str(REPO / "deploy/container/build.sh"), BUILD_DIR, tag)
    out = tmp_path_factory.mktemp("image") / "oci"
    try:
        # Uncompressed layers, so their sizes are what the image takes once pulled.
        run("buildah", "push", "--quiet", "--disable-compression", tag, f"dir:{out}")
    finally:
        subprocess.run(["buildah", "rmi", tag], capture_output=True, timeout=120)
    manifest = json.loads((out / "manifest.json").read_text())
    digest = lambda d: out / d["digest"].split(":", 1)[1]
    config = json.loads(digest(manifest["config"]).read_text())
    return config, [digest(layer) for layer in manifest["layers"]]


@pytest.fixture(scope="module")
def rootfs(image, tmp_path_factory):
    root = tmp_path_factory.mktemp("rootfs")
    root.chmod(0o755)  # the image's "/", which its user must be able to enter
    for layer in image[1]:
        run("tar", "-xf", str(layer), "-C", str(root))
    return root


def test_image_is_small(image):
    size = sum(layer.stat().st_size for layer in image[1])
    print(f"image layers: {size} bytes")
    assert size < SIZE_LIMIT


def test_image_config(image):
    config = image[0]["config"]
    assert config["User"] == "10053:10053"
    assert config["WorkingDir"] == "/etc/yamldns"
    assert config["Entrypoint"] == ["/usr/sbin/yamldns"]
    assert set(config["ExposedPorts"]) == {"53/udp", "53/tcp", "80/tcp", "9153/tcp"}
    assert config["StopSignal"] == "SIGINT"  # the daemon's orderly end


def needed(path):
    """The sonames and the loader that an ELF file asks for."""
    dynamic = run("readelf", "-d", "-l", str(path)).stdout
    names = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
    return names | {Path(p).name for p in re.findall(r"interpreter: (\S+?)\]", dynamic)}


def test_root_holds_exactly_what_the_executables_load(rootfs):
    files = {p.relative_to(rootfs) for p in rootfs.rglob("*") if not p.is_dir()}
    programs = {f for f in files if f.parts[:2] == ("usr", "sbin")}
    assert Path("usr/sbin/yamldns") in programs
    libraries = {f.name: f for f in files - programs if f.parts[0] != "etc"}
    # The closure of what the programs load, followed through the image's own libraries.
    loaded, todo = set(), set().union(*(needed(rootfs / p) for p in programs))
    while todo:
        name = todo.pop()
        loaded.add(name)
        assert name in libraries, f"{name} is loaded but not in the image"
        todo |= needed(rootfs / libraries[name]) - loaded
    assert set(libraries) == loaded
    assert {f for f in files if f.parts[0] == "etc"} == {
        Path("etc/passwd"), Path("etc/group"), Path("etc/yamldns/dns.yml")}


def test_root_serves_as_the_image_user(image, rootfs):
    config = image[0]["config"]
    uid, gid = config["User"].split(":")
    # What a container engine sets in the container's network namespace for a non-root user.
    Path("/proc/sys/net/ipv4/ip_unprivileged_port_start").write_text("0")
    proc = subprocess.Popen(
        ["unshare", f"--root={rootfs}", f"--wd={config['WorkingDir']}", "--setuid", uid,
         "--setgid", gid, *config["Entrypoint"]],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for(lambda: listening(53, "udp") and listening(80, "tcp"), 10, "ports 53 and 80")
        reply = query("www.example.test")
        assert [(r.rdtype, r[0].address) for r in reply.answer] == [
            (dns.rdatatype.A, "192.0.2.10")]
        greeting = run("curl", "-fsS", "--max-time", "5", "http://127.0.0.1/").stdout
        assert greeting == "Hello, World!"
        status = Path(f"/proc/{proc.pid}/status").read_text()
        assert re.search(rf"^Uid:\s+{uid}\s+{uid}\s+{uid}\s+{uid}$", status, re.M), status
    finally:
        if proc.poll() is None:
            interrupt(proc)
        out, err = proc.communicate(timeout=15)
    assert proc.returncode == 0, err
    assert "www.example.test" in out.decode()
