"""The Kubernetes manifests in deploy/kubernetes: valid against the API schemas (checked offline
by the pinned validator that the test set-up installs), consistent with each other and with the
image, and rendered from the current dns.yml."""

import hashlib
import os
import shutil
import subprocess
from pathlib import Path

import pytest
import yaml

HERE = Path(__file__).resolve().parents[2] / "deploy/kubernetes"
VALIDATOR = HERE / "validate"
MANIFESTS = ["configmap.yaml", "deployment.yaml", "service.yaml", "poddisruptionbudget.yaml",
             "hpa.yaml"]
# Skipped test by test, not for the whole file: the other checks need no validator.
needs_validator = pytest.mark.skipif(
    shutil.which("node") is None or not (VALIDATOR / "node_modules").is_dir(),
    reason="the validator is not installed (scripts/setup.sh --test installs it)")


def validate(*paths):
    return subprocess.run(["node", str(VALIDATOR / "validate.js"), *map(str, paths)],
                          capture_output=True, text=True, timeout=120)


def load(name):
    return yaml.safe_load((HERE / name).read_text())


@needs_validator
def test_manifests_match_the_schemas():
    result = validate(*(HERE / m for m in MANIFESTS))
    print(result.stdout)
    assert result.returncode == 0, result.stderr
    assert result.stdout.count(": valid\n") == len(MANIFESTS)


@pytest.mark.parametrize(
    "manifest, old, new",
    [
        ("deployment.yaml", "replicas: 3", "replicas: three"),
        ("service.yaml", "protocol: UDP", "protocol: QUIC"),
        ("deployment.yaml", "containerPort: 80", "containerPort: http"),
        ("poddisruptionbudget.yaml", "minAvailable: 2", "minAvailable: [2]"),
        ("configmap.yaml", "  dns.yml: |", "  dns.yml:\n    port: 53\n  other: |"),
        ("hpa.yaml", "averageUtilization: 70", "averageUtilization: high"),
        ("deployment.yaml", "seconds: 5", "seconds: soon"),
    ],
)
@needs_validator
def test_validator_refuses_a_broken_manifest(tmp_path, manifest, old, new):
    text = (HERE / manifest).read_text()
    assert old in text
    broken = tmp_path / manifest
    broken.write_text(text.replace(old, new, 1))
    assert validate(broken).returncode == 1


def test_replicas_config_passes_the_checker():
    checker = os.environ.get("YAMLDNS_CHECKCONF")
    if not checker:
        pytest.skip("YAMLDNS_CHECKCONF names no checker")
    result = subprocess.run([checker, "-q", "--strict", str(HERE / "dns.yml")], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr


def test_rendered_files_are_current():
    result = subprocess.run(["/usr/bin/python3", str(HERE / "render.py"), "--check"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


def test_render_follows_a_changed_config(tmp_path):
    copy = tmp_path / "kubernetes"
    shutil.copytree(HERE, copy, ignore=shutil.ignore_patterns("validate"))
    (copy / "dns.yml").write_text((copy / "dns.yml").read_text().replace("192.0.2.10", "192.0.2.11"))
    render = ["/usr/bin/python3", str(copy / "render.py")]
    assert subprocess.run([*render, "--check"], capture_output=True, timeout=60).returncode == 1
    subprocess.run(render, check=True, timeout=60)
    config = (copy / "dns.yml").read_text()
    configmap = yaml.safe_load((copy / "configmap.yaml").read_text())
    assert configmap["data"]["dns.yml"] == config
    template = yaml.safe_load((copy / "deployment.yaml").read_text())["spec"]["template"]
    digest = template["metadata"]["annotations"]["yamldns.invalid/config-sha256"]
    assert digest == hashlib.sha256(config.encode()).hexdigest()


def test_manifests_agree_with_each_other_and_the_image():
    deployment, service = load("deployment.yaml"), load("service.yaml")
    pdb, configmap = load("poddisruptionbudget.yaml"), load("configmap.yaml")
    labels = deployment["spec"]["template"]["metadata"]["labels"]
    for selector in (deployment["spec"]["selector"]["matchLabels"], service["spec"]["selector"],
                     pdb["spec"]["selector"]["matchLabels"]):
        assert selector.items() <= labels.items()
    assert pdb["spec"]["minAvailable"] < deployment["spec"]["replicas"]

    pod = deployment["spec"]["template"]["spec"]
    (container,) = pod["containers"]
    ports = {p["name"]: (p["containerPort"], p["protocol"]) for p in container["ports"]}
    # What the pod serves: DNS over the one transport dns.yml names, the greeting, the monitor.
    config = yaml.safe_load(configmap["data"]["dns.yml"])
    monitor_port = int(config["monitor"]["listen"].rsplit(":", 1)[1])
    assert config["network"] == "udp"
    assert ports == {"dns-udp": (config["port"], "UDP"), "http": (80, "TCP"),
                     "monitor": (monitor_port, "TCP")}
    assert {(p["port"], p["protocol"], p["targetPort"]) for p in service["spec"]["ports"]} == {
        (port, protocol, name) for name, (port, protocol) in ports.items()}
    assert container["readinessProbe"]["httpGet"] == {"path": "/ready", "port": "monitor"}
    assert container["livenessProbe"]["httpGet"] == {"path": "/health", "port": "monitor"}
    annotations = deployment["spec"]["template"]["metadata"]["annotations"]
    assert (annotations["prometheus.io/scrape"], annotations["prometheus.io/port"],
            annotations["prometheus.io/path"]) == ("true", str(monitor_port), "/metrics")
    # SIGINT comes after the preStop delay, within the grace period.
    assert pod["terminationGracePeriodSeconds"] > container["lifecycle"]["preStop"]["sleep"]["seconds"]
    assert pod["dnsPolicy"] == "None"
    assert pod["dnsConfig"]["searches"] == []
    assert {o["name"]: o["value"] for o in pod["dnsConfig"]["options"]} == {"ndots": "1"}
    assert pod["automountServiceAccountToken"] is False
    zones = [c for c in pod["topologySpreadConstraints"]
             if c["topologyKey"] == "topology.kubernetes.io/zone"]
    assert [c["whenUnsatisfiable"] for c in zones] == ["DoNotSchedule"]
    hpa = load("hpa.yaml")
    assert hpa["spec"]["scaleTargetRef"] == {"apiVersion": "apps/v1", "kind": "Deployment",
                                             "name": deployment["metadata"]["name"]}
    assert hpa["spec"]["minReplicas"] >= pdb["spec"]["minAvailable"] + 1
    # A table of a million names peaks near 254 MiB while it is read (bench/README.md).
    limit = container["resources"]["limits"]["memory"]
    assert limit.endswith("Mi") and int(limit[:-2]) >= 256
    containerfile = (HERE.parent / "container/Containerfile").read_text()
    assert "\nSTOPSIGNAL SIGINT\n" in containerfile

    # The image's user and working directory (deploy/container/Containerfile).
    assert pod["securityContext"]["runAsUser"] == 10053
    (mount,) = container["volumeMounts"]
    # The whole directory, so that the kubelet's swap of its ..data link reaches the pods; a
    # subPath mount never sees an update. The replicas reload their file live.
    assert mount["mountPath"] == "/etc/yamldns" and "subPath" not in mount
    assert yaml.safe_load(configmap["data"]["dns.yml"])["reload"] is True
    volume = next(v for v in pod["volumes"] if v["name"] == mount["name"])
    assert volume["configMap"]["name"] == configmap["metadata"]["name"]
    assert "dns.yml" in configmap["data"]
