#!/usr/bin/env bash
# Soak: SECONDS (default 600) of mixed load at BENCH_LOAD % (default 70) of the daemon's measured
# maximum rate, recording its RSS every 10 s; prints whether RSS stays flat within 5 % after the
# warm-up, and how many queries were lost.
#   bench/soak.sh [SECONDS]            BENCH_LOAD=80 bench/soak.sh 60: the no-loss check
# The mix: 90 % table names (exact and wildcard), 10 % names that only the upstream knows, which
# an NSD on CPUs of its own serves. The daemon's console goes to /dev/null: at this rate a file
# would take gigabytes. Figures go to standard output; samples to $D/soak_rss.txt.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
SECONDS_TOTAL=${1:-600}
WARMUP=$((SECONDS_TOTAL / 10 < 60 ? SECONDS_TOTAL / 10 : 60))
INTERVAL=10
make_data
yamldns_conf udp "$UP_PORT"
mount --bind "$D/resolv.conf" /etc/resolv.conf
# Nine table queries, then one upstream query, over and over.
paste -d '\n' "$D/queries.txt" "$D/queries_up.txt" |
  awk 'NR % 2 == 1 || (NR / 2) % 9 == 0' >"$D/queries_soak.txt"

# Server on the first third of the CPUs, the upstream NSD on the second, load on the rest.
THIRD=$((NCPU / 3))
SRV=0-$((THIRD - 1))
UP_CPUS=$THIRD-$((2 * THIRD - 1))
GEN=$((2 * THIRD))-$((NCPU - 1))
NGEN=$((NCPU - 2 * THIRD))
nsd_conf upstream "$UP_PORT" "$THIRD" up.test
start upstream "$UP_CPUS" nsd -d -c "$D/upstream/nsd.conf"
wait_dns "$UP_PORT" u0001.up.test

cd "$D/y"
taskset -c "$SRV" "$BIN" >/dev/null 2>"$D/soak.err" &
pid=$!
PIDS+=("$pid")
cd - >/dev/null
wait_dns "$PORT" h0001.bench.test
wait_dns "$PORT" u0001.up.test

perf() {  # perf OUT SECONDS [dnsperf options]: prints the queries per second
  local out=$1 seconds=$2
  shift 2
  taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$D/queries_soak.txt" -l "$seconds" \
    -T "$NGEN" -c "$((NGEN * 4))" -t 2 "$@" >"$out" 2>&1 || true
  awk '/Queries per second:/ {printf "%d\n", $4}' "$out"
}

rss() { awk '$1 == "VmRSS:" {print $2}' "/proc/$pid/status"; }
# Datagrams the kernel dropped for a full receive buffer, and datagrams that found no socket
# (refused with "port unreachable"), any socket in this namespace.
rcvbuf_errors() { awk '$1 == "Udp:" && $2 ~ /^[0-9]/ {print $6}' /proc/net/snmp; }
no_ports() { awk '$1 == "Udp:" && $2 ~ /^[0-9]/ {print $3}' /proc/net/snmp; }

max_qps=$(perf "$D/dnsperf.soak_max.txt" 10 -q 2000)
LOAD=${BENCH_LOAD:-70}
target=$((max_qps * LOAD / 100))
echo "soak: maximum $max_qps qps; $SECONDS_TOTAL s at $target qps, RSS every $INTERVAL s" >&2

taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$D/queries_soak.txt" -l "$SECONDS_TOTAL" \
  -T "$NGEN" -c "$((NGEN * 4))" -q 2000 -t 2 -Q "$target" >"$D/dnsperf.soak.txt" 2>&1 &
perf_pid=$!
PIDS+=("$perf_pid")
drops_before=$(rcvbuf_errors)
refused_before=$(no_ports)
: >"$D/soak_rss.txt"
for ((t = 0; t <= SECONDS_TOTAL; t += INTERVAL)); do
  kill -0 "$pid" 2>/dev/null || { echo "soak: yamldns died; see $D/soak.err" >&2; exit 1; }
  echo "$t $(rss)" >>"$D/soak_rss.txt"
  ((t + INTERVAL <= SECONDS_TOTAL)) && sleep "$INTERVAL"
done
wait "$perf_pid" || true
drops=$(($(rcvbuf_errors) - drops_before))
refused=$(($(no_ports) - refused_before))
alive=$(kill -0 "$pid" 2>/dev/null && echo yes || echo no)
achieved=$(awk '/Queries per second:/ {printf "%d", $4}' "$D/dnsperf.soak.txt")
lost=$(awk '/Queries lost:/ {print $3, $4}' "$D/dnsperf.soak.txt")

# Flat: every sample after the warm-up lies within 5 % of the lowest one.
read -r first low high last verdict < <(awk -v w="$WARMUP" '$1 >= w {
    if (!n++) {first = lo = hi = $2}
    if ($2 < lo) lo = $2
    if ($2 > hi) hi = $2
    last = $2
  }
  END {printf "%d %d %d %d %s\n", first, lo, hi, last, (hi - lo) <= 0.05 * lo ? "flat" : "GROWING"}' \
  "$D/soak_rss.txt")
spread=$(awk -v a="$low" -v b="$high" 'BEGIN {printf "%.1f", (a > 0 ? 100 * (b - a) / a : 0)}')

printf '| soak (yamldns on CPUs %s, %d s) | value |\n|---|---|\n' "$SRV" "$SECONDS_TOTAL"
printf '| maximum rate, 10 s unthrottled | %d qps |\n' "$max_qps"
printf '| soak rate (%d %%): target / achieved | %d / %s qps, lost %s |\n' "$LOAD" "$target" "$achieved" "$lost"
printf '| UDP datagrams dropped by the kernel for full receive buffers | %d |\n' "$drops"
printf '| UDP datagrams that found no socket (port unreachable) | %d |\n' "$refused"
printf '| RSS after %d s warm-up / lowest / highest / at the end | %d / %d / %d / %d KiB |\n' \
  "$WARMUP" "$first" "$low" "$high" "$last"
printf '| RSS spread after warm-up | %s %% (%s; bound 5 %%) |\n' "$spread" "$verdict"
printf '| daemon alive at the end | %s |\n' "$alive"
[[ $verdict == flat && $alive == yes ]]
