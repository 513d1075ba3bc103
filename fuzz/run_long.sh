#!/usr/bin/env bash
# Long fuzz run: builds the fuzz preset and runs every fuzz target for SECONDS each (default 600),
# all targets at once, each on a work copy of its seed corpus. Crashing inputs go to OUT/<target>/.
# Prints each target's execution count and result; exits 1 when any target found a crash.
#   fuzz/run_long.sh [SECONDS] [OUT]
# FUZZ_BUILD_DIR builds somewhere other than the preset's build/fuzz (same settings).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
out=$(realpath -m "${2:-build/fuzz-long}")

build=$(realpath -m "${FUZZ_BUILD_DIR:-build/fuzz}")
cmake --preset fuzz -B "$build" >/dev/null
# -k 0: a target that does not build is reported below; the others still run.
built=0
cmake --build "$build" --target fuzzers -- -k 0 || built=$?

failed=0
targets=()
for dir in fuzz/*/; do
  name=$(basename "$dir")
  [[ -f $dir/CMakeLists.txt ]] || continue
  if [[ -x $build/fuzz/$name/$name ]]; then
    targets+=("$name")
  else
    printf '%-16s did not build\n' "$name"
    failed=1
  fi
done
((built == 0)) || failed=1

pids=()
for name in "${targets[@]}"; do
  mkdir -p "$out/$name/crashes" "$out/$name/corpus"
  # -fork=1 would restart after a crash; a plain run stops at the first one and keeps it.
  "$build/fuzz/$name/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$name/crashes/" \
    "$out/$name/corpus" "fuzz/$name/corpus" >"$out/$name/log" 2>&1 &
  pids+=($!)
done

for i in "${!targets[@]}"; do
  name=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name/log" | tail -1)
  crashes=$(find "$out/$name/crashes" -type f | wc -l)
  if ((status == 0 && crashes == 0)); then
    result="no crash"
  else
    result="FAILED (status $status; inputs in $out/$name/crashes; log $out/$name/log)"
    failed=1
  fi
  printf '%-16s execs %-12s %s\n' "$name" "${execs:-?}" "$result"
done
exit "$failed"
