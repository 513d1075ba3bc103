#!/usr/bin/python3
"""Writes configmap.yaml from dns.yml and puts the sha256 of dns.yml into the pod template's
annotation in deployment.yaml, so that `kubectl apply -k .` after an edit of dns.yml rolls the
replicas. Run it after every change of dns.yml; --check only reports whether the files are current
(exit status 1 when they are not)."""

import hashlib
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ANNOTATION = re.compile(r"^(\s*yamldns\.invalid/config-sha256:).*$", re.M)


def rendered():
    config = (HERE / "dns.yml").read_text()
    body = "".join(f"    {line}".rstrip() + "\n" for line in config.splitlines())
    configmap = (
        "# Written by render.py from dns.yml: edit dns.yml, then run render.py.\n"
        "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: yamldns\n"
        "  labels:\n    app.kubernetes.io/name: yamldns\n"
        f"data:\n  dns.yml: |\n{body}"
    )
    digest = hashlib.sha256(config.encode()).hexdigest()
    deployment, count = ANNOTATION.subn(rf"\g<1> {digest}", (HERE / "deployment.yaml").read_text())
    if count != 1:
        sys.exit("deployment.yaml: expected one yamldns.invalid/config-sha256 annotation")
    return {"configmap.yaml": configmap, "deployment.yaml": deployment}


def main():
    check = sys.argv[1:] == ["--check"]
    stale = []
    for name, text in rendered().items():
        path = HERE / name
        if not path.exists() or path.read_text() != text:
            stale.append(name)
            if not check:
                path.write_text(text)
    if check and stale:
        print(f"stale: {', '.join(stale)}; run {pathlib.Path(__file__).name}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
