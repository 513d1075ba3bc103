#!/usr/bin/env bash
# CPU time per answer of two yamldns binaries at the same fixed query rate, alternating, on one
# CPU: a rate below both maxima makes the cost per answer comparable on a machine whose speed
# drifts (a saturated rate moves with it).
#   bash bench/cpu_cost.sh udp|forward BIN_A BIN_B  -> one line per run and binary:
#   "A|B RUN user_us system_us total_us answers" (microseconds of CPU time per answer)
# COST_QPS sets the rate (udp 40000, forward 5000); BENCH_RUNS the runs (3). AB_CONFIG_B holds
# lines added to B's dns.yml only, as in ab.sh.
source "$(dirname "$0")/lib.sh"
two_binaries "udp|forward" "$@"
rate=${COST_QPS:-40000}
if [[ $KIND == forward ]]; then
  rate=${COST_QPS:-5000}
  queries=$D/queries_up.txt
  mount --bind "$D/resolv.conf" /etc/resolv.conf
  forward_cpus
  nsd_conf upstream "$UP_PORT" "$THIRD" up.test
  start upstream "$UP_CPUS" nsd -d -c "$D/upstream/nsd.conf"
  wait_dns "$UP_PORT" u0001.up.test
fi
ticks_per_second=$(getconf CLK_TCK)
mkdir -p "$D/yb"
{ cat "$D/y/dns.yml"; [[ -n ${AB_CONFIG_B:-} ]] && printf '%s\n' "$AB_CONFIG_B"; } >"$D/yb/dns.yml"
for run in $(seq "$RUNS"); do
  for server in A B; do
    if [[ $server == A ]]; then
      BIN=$BIN_A start_yamldns 0
    else
      BIN=$BIN_B YDIR=$D/yb start_yamldns 0
    fi
    pid=$LAST
    wait_dns "$PORT" "$(head -1 "$queries" | cut -d' ' -f1)"
    read -r -a fields <<<"$(cut -d')' -f2- "/proc/$pid/stat")"
    user0=${fields[11]} sys0=${fields[12]}
    read -r _ completed _ < <(dnsperf_run "$D/dnsperf.cost.$server.txt" "$queries" -Q "$rate")
    read -r -a fields <<<"$(cut -d')' -f2- "/proc/$pid/stat")"
    stop "$pid"
    awk -v s="$server" -v r="$run" -v u=$((fields[11] - user0)) -v k=$((fields[12] - sys0)) \
      -v n="$completed" -v hz="$ticks_per_second" 'BEGIN {
        f = 1e6 / hz / (n > 0 ? n : 1)
        printf "%s %d %.2f %.2f %.2f %d\n", s, r, u * f, k * f, (u + k) * f, n }'
  done
done
