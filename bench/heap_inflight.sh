#!/usr/bin/env bash
# Heap per upstream lookup in flight, and where it goes: the daemon runs under heaptrack's
# preloaded library while thousands of lookups wait on an upstream that never answers, and is
# killed while they wait, so that what heaptrack reports as leaked is what the waiting lookups
# hold. An idle run (no load) gives the start-up share, which is taken off.
#   bash bench/heap_inflight.sh            -> $BENCH_DIR/heap_inflight.txt
# Lookups in flight are counted by descriptors: each holds two sockets (the A and AAAA queries
# of its one candidate, under the resolver options the bench sets). Asio hands a finished
# coroutine frame to the next one that fits, so a block is charged to the code that first
# allocated it: read the sites as an estimate of the frames that wait, not an exact list.
source "$(dirname "$0")/lib.sh"
silent_upstream_setup "$@"
PRELOAD=/usr/lib/heaptrack/libheaptrack_preload.so
INTERPRET=/usr/lib/heaptrack/libexec/heaptrack_interpret
[[ -f $PRELOAD && -x $INTERPRET ]] || { echo "heaptrack is not installed" >&2; exit 1; }

start_silent_upstream
silent=$LAST
MEM_CPUS=${MEM_CPUS:-$SRV_HALF}

# heap_run NAME LOAD: one daemon under heaptrack, loaded or not; sets FDS (descriptors at the
# end) and leaves $D/heap.NAME.gz.
heap_run() {
  local name=$1 load=$2 pid perf_pid
  rm -f "$D/heap.$name.raw"
  cd "$D/y"
  start yamldns "$MEM_CPUS" env LD_PRELOAD="$PRELOAD" DUMP_HEAPTRACK_OUTPUT="$D/heap.$name.raw" "$BIN"
  cd - >/dev/null
  pid=$LAST
  wait_dns "$PORT" h0001.bench.test
  sleep 1
  if [[ $load == 1 ]]; then
    # 10,000 names at 20,000 queries/s; each waits 5 s on the silent upstream.
    taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$D/queries_silent.txt" -n 1 -q 10000 \
      -Q 20000 -t 8 >"$D/dnsperf.heap.txt" 2>&1 &
    perf_pid=$!
    PIDS+=("$perf_pid")
    sleep 2.5  # every query sent, none of them timed out yet
  fi
  FDS=$(ls "/proc/$pid/fd" | wc -l)
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  if [[ $load == 1 ]]; then
    kill "$perf_pid" 2>/dev/null || true
    wait "$perf_pid" 2>/dev/null || true
  fi
  "$INTERPRET" <"$D/heap.$name.raw" 2>/dev/null | gzip >"$D/heap.$name.gz"
  rm -f "$D/heap.$name.raw"
}

# Bytes from heaptrack's figures, which count in powers of 1000 (1000.00K for a 1,000,000-byte block).
BYTES='function bytes(v, u, n) { u = substr(v, length(v)); n = v + 0
  if (u == "K") n *= 1e3; else if (u == "M") n *= 1e6; else if (u == "G") n *= 1e9; return n }'
leaked() {
  heaptrack_print -f "$1" 2>/dev/null |
    awk "$BYTES"' /^total memory leaked:/ {printf "%.0f\n", bytes($4)}'
}

heap_run idle 0
idle_fds=$FDS
heap_run load 1
lookups=$(((FDS - idle_fds) / 2))
stop "$silent"
((lookups > 0)) || { echo "no lookups in flight" >&2; exit 1; }
idle=$(leaked "$D/heap.idle.gz")
load=$(leaked "$D/heap.load.gz")
{
  echo "lookups in flight: $lookups; heap per lookup: $(((load - idle) / lookups)) bytes"
  echo "largest sites, each allocated once a lookup or more (bytes per lookup, first frame):"
  heaptrack_print -f "$D/heap.load.gz" --print-leaks 1 --print-peaks 0 --print-allocators 0 \
    --print-temporary 0 -n 20 -s 0 2>/dev/null | sed -n '/^MEMORY LEAKS/,$p' |
    awk -v n="$lookups" "$BYTES"'
      / leaked over / { b = bytes($1); getline site
        if ($4 >= n / 2 && b / n >= 8) printf "  %6.0f  %s\n", b / n, substr(site, 1, 110) }'
} | tee "$D/heap_inflight.txt"
