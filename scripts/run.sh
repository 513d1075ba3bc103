#!/usr/bin/env bash
# Sets up, builds an optimised yamldns and runs it on examples/dns.yml.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
cd examples
exec ../build/release/app/yamldns
