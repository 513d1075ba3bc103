#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest:
#   1. release build: unit and system tests;
#   2. ASan+UBSan build: unit and system tests;
#   3. TSan build: unit tests and the concurrency-heavy system tests;
#   4. libFuzzer build (clang): every fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

cores=$(nproc)
# System tests mostly wait on sockets and timers: run more of them at once than there are cores.
system_jobs=$((cores < 4 ? 4 : cores + 2))

build() {  # build PRESET [TARGET]
  # Warnings are errors here, so a build with warnings fails the run.
  cmake --preset "$1" -DYAMLDNS_WERROR=ON >/dev/null
  local targets=()
  [[ -n ${2:-} ]] && IFS=';' read -ra targets <<<"$2"
  cmake --build --preset "$1" -j "$cores" ${2:+--target "${targets[@]}"}
}

run() {
  local preset=$1
  shift
  echo "== ctest ($preset) $*"
  ctest --test-dir "build/$preset" --output-on-failure --no-tests=error "$@"
}

build release
run release -L unit -j "$cores"
run release -L system -j "$system_jobs"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# System tests shrink their floods and skip memory bounds under a sanitizer.
export YAMLDNS_SANITIZER=1
build asan
run asan -L unit -j "$cores"
run asan -L system -E '^system\.test_(package|image|kubernetes)$' -j "$system_jobs"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# TSan: the daemon and the unit tests of the code that runs on many threads at once (app_test:
# answers published while a server answers from them); the checker too, which the monitor's
# concurrency tests run beside the daemon.
build tsan "yamldns;yamldns-checkconf;dnsserver_test;stubres_test;httpserver_test;app_test"
run tsan -L unit -j "$cores"  # only the tests built above are discovered
run tsan -L concurrency -j "$system_jobs"

build fuzz fuzzers
run fuzz -L fuzz -j "$cores"
echo "all test stages passed"
