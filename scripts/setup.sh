#!/usr/bin/env bash
# Installs every Debian package that building, running and testing yamldns needs.
# Idempotent: packages already installed are skipped, and apt runs only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libboost1.81-dev libyaml-dev nlohmann-json3-dev libsystemd-dev liburing-dev
  libgtest-dev libgmock-dev googletest
  python3 python3-pytest python3-dnspython
  bind9-dnsutils knot-dnsutils curl iproute2 util-linux procps
  dpkg-dev groff-base
  debhelper lintian devscripts systemd python3-yaml buildah
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The offline check of the Kubernetes manifests runs on Node.js with the modules pinned in
# deploy/kubernetes/validate/package-lock.json; npm's cache makes a second install cheap.
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
validate=$(cd "$(dirname "$0")/.." && pwd)/deploy/kubernetes/validate
if ! cmp -s "$validate/package-lock.json" "$validate/node_modules/.package-lock.json.installed"; then
  npm ci --prefix "$validate" --no-audit --no-fund --loglevel=error
  cp "$validate/package-lock.json" "$validate/node_modules/.package-lock.json.installed"
fi
