#!/usr/bin/env bash
# Memory: RSS at idle with the 1,000-name table; peak RSS and threads with 10,000 upstream lookups
# in flight against an upstream that never answers (resolver options timeout:5 attempts:1); RSS
# 10 s after the last of them has ended.
source "$(dirname "$0")/lib.sh"
silent_upstream_setup "$@"

status() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
fds() { ls "/proc/$1/fd" | wc -l; }

start_silent_upstream
silent=$LAST

MEM_CPUS=${MEM_CPUS:-$SRV_HALF}
start_yamldns "$MEM_CPUS"
pid=$LAST
wait_dns "$PORT" h0001.bench.test
sleep 1
probes=$(grep -c ' => ' "$D/yamldns.out" || true)  # wait_dns's
idle_rss=$(status "$pid" VmRSS)
idle_threads=$(status "$pid" Threads)

# 10,000 distinct names at 20,000 queries/s; each waits 5 s on the silent upstream.
taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$D/queries_silent.txt" -n 1 -q 10000 \
  -Q 20000 -t 8 >"$D/dnsperf.silent.txt" 2>&1 &
perf_pid=$!
PIDS+=("$perf_pid")
max_threads=0 max_fds=0
for _ in $(seq 40); do
  t=$(status "$pid" Threads) f=$(fds "$pid")
  ((t > max_threads)) && max_threads=$t
  ((f > max_fds)) && max_fds=$f
  sleep 0.1
done
peak_rss=$(status "$pid" VmHWM)
wait "$perf_pid" || true
sleep 10
after_rss=$(status "$pid" VmRSS)
stop "$pid"
stop "$silent"
answers=$(grep -c ' => ' "$D/yamldns.out" || true)
completed=$(awk '/Queries completed:/ {print $3}' "$D/dnsperf.silent.txt")

printf '| memory (yamldns, %s CPUs) | value |\n|---|---|\n' "$(taskset -c "$MEM_CPUS" nproc)"
printf '| idle RSS, 1,000-name table | %d KiB (%s threads) |\n' "$idle_rss" "$idle_threads"
printf '| peak RSS, 10,000 lookups in flight | %d KiB |\n' "$peak_rss"
printf '| RSS 10 s after the lookups ended | %d KiB |\n' "$after_rss"
printf '| threads / descriptors at most, in flight | %d / %d |\n' "$max_threads" "$max_fds"
printf '| answers after the 5 s timeout (console lines / dnsperf completed) | %d / %s |\n' \
  "$((answers - probes))" "$completed"
