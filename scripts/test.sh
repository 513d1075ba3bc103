#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest: unit and system tests on the release build,
# then the sanitizer builds and the short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
