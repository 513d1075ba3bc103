#!/usr/bin/env bash
# Instructions per answered query of two yamldns binaries under callgrind, for an A/B that load
# noise cannot blur: 4,000 UDP table, TCP table and forwarded queries at 1,500 per second, the
# counters zeroed once the daemon answers, on one CPU, upstream NSD; HTTP greetings from wrk
# (128 keep-alive connections for 5 s, which keep the daemon busy as under full load) per request.
#   bash bench/callgrind.sh BIN_A BIN_B [KINDS]   -> one line per load and binary:
#   "KIND A|B ... per_query=N"; KINDS "udp tcp forward" by default, or any of them and http.
#   AB_CONFIG_B holds lines added to B's dns.yml only (one binary with and without a feature).
source "$(dirname "$0")/lib.sh"
BIN_A=$(realpath "${1:?usage: $0 BIN_A BIN_B}")
BIN_B=$(realpath "${2:?usage: $0 BIN_A BIN_B}")
KINDS=${3:-udp tcp forward}
enter_netns "$@"
make_data
mount --bind "$D/resolv.conf" /etc/resolv.conf
nsd_conf upstream "$UP_PORT" 1 up.test
start upstream 5 nsd -d -c "$D/upstream/nsd.conf"
wait_dns "$UP_PORT" u0001.up.test
N=4000
head -$N "$D/queries.txt" > "$D/q_table.txt"
head -$N "$D/queries_up.txt" > "$D/q_up.txt"
for kind in $KINDS; do
  for which in A B; do
    bin=BIN_$which; bin=${!bin}
    net=udp; [[ $kind == tcp ]] && net=tcp
    mode=(); [[ $kind == tcp ]] && mode=(-m tcp)
    yamldns_conf "$net" "$UP_PORT"
    if [[ $which == B && -n ${AB_CONFIG_B:-} ]]; then printf '%s\n' "$AB_CONFIG_B" >>"$D/y/dns.yml"; fi
    out=$D/cg.$kind.$which
    rm -f "$out"*
    cd "$D/y"
    start yamldns "$SRV_ONE" valgrind --tool=callgrind --callgrind-out-file="$out" "$bin"
    cd - >/dev/null
    pid=$LAST
    # Slow under valgrind: up to a minute for the first answer.
    for _ in $(seq 6); do wait_dns "$PORT" h0001.bench.test ${mode[0]:+tcp} 2>/dev/null && break; done
    if [[ $kind == http ]]; then
      wait_http 80
      callgrind_control -z "$pid" >/dev/null 2>&1
      taskset -c "$GEN" wrk -t2 -c128 -d5s http://127.0.0.1:80/ >"$D/wrk.$kind.$which" 2>&1 || true
      completed=$(awk '/ requests in / {print $1}' "$D/wrk.$kind.$which")
    else
      dig +short -p "$PORT" @127.0.0.1 u0001.up.test A >/dev/null 2>&1 || true
      callgrind_control -z "$pid" >/dev/null 2>&1
      q=$D/q_table.txt; [[ $kind == forward ]] && q=$D/q_up.txt
      taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$q" -n 1 -c 1 -q 20 -Q 1500 -t 10 "${mode[@]}" > "$D/dnsperf.$kind.$which" 2>&1
      completed=$(awk '/Queries completed/ {print $3}' "$D/dnsperf.$kind.$which")
    fi
    callgrind_control -d "$pid" >/dev/null 2>&1
    sleep 1
    ir=$(for f in "$out".*; do awk '/^summary:/ {print $2}' "$f"; done | tail -1)
    stop "$pid"
    echo "$kind $which completed=$completed Ir=$ir per_query=$(( ir / (completed > 0 ? completed : 1) ))"
  done
done
