#!/usr/bin/env bash
# Installs the Debian packages that building and running yamldns need; with --test, also every
# tool the tests, the package build and the image need, and the pinned Kubernetes validator.
# Idempotent: packages already installed are skipped, and apt runs only when one is missing.
#   bash scripts/setup.sh          # build and run (scripts/run.sh)
#   bash scripts/setup.sh --test   # build, run and test (scripts/test.sh)
set -euo pipefail

# What building and running need.
packages=(
  build-essential cmake ninja-build pkg-config g++
  libboost1.81-dev libyaml-dev nlohmann-json3-dev libsystemd-dev liburing-dev prometheus-cpp-dev
)
# What the tests, fuzzing, the Debian package and the image add.
test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  python3 python3-pytest python3-dnspython python3-seccomp
  bind9-dnsutils knot-dnsutils curl iproute2 util-linux procps
  dpkg-dev groff-base
  debhelper lintian devscripts systemd python3-yaml buildah
  nodejs chromium
  prometheus python3-prometheus-client
  unbound knot-resolver dnsmasq-base musl-tools
)

testing=false
case ${1:-} in
  "") ;;
  --test) testing=true ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac
$testing && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The tests run the resolvers (unbound, kresd) in the foreground in their own namespaces: their
  # services are not started on installation, where they would take the host's port 53.
  policy=/usr/sbin/policy-rc.d
  if $testing && [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
$testing || exit 0

# Some machines' Node.js carries its own npm; Debian's npm package only where none is on PATH.
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends npm
fi

# The offline check of the Kubernetes manifests runs on Node.js with the modules pinned in
# deploy/kubernetes/validate/package-lock.json; npm's cache makes a second install cheap.
validate=$(cd "$(dirname "$0")/.." && pwd)/deploy/kubernetes/validate
if ! cmp -s "$validate/package-lock.json" "$validate/node_modules/.package-lock.json.installed"; then
  npm ci --prefix "$validate" --no-audit --no-fund --loglevel=error
  cp "$validate/package-lock.json" "$validate/node_modules/.package-lock.json.installed"
fi
