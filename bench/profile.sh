#!/usr/bin/env bash
# Where yamldns spends its CPU under load: `perf record -e cpu-clock` (a software clock, so it
# works where hardware counters do not) on the daemon pinned to CPU $BENCH_ONE_CPU (0 unless
# set) while dnsperf (wrk for http) loads it.
#   bash bench/profile.sh udp|tcp|forward|http -> $BENCH_DIR/profile.<kind>.txt (perf report, top)
#   bash bench/profile.sh knot|nsd|nginx       -> the same UDP or HTTP load and report for Knot,
#                                                 NSD or nginx, to compare (system calls too)
# PERF_G adds perf record options, e.g. PERF_G=-g (kernel call chains) or
# PERF_G="--call-graph dwarf" (user-space ones too; the daemon has no frame pointers).
source "$(dirname "$0")/lib.sh"
KIND=${1:-udp}
enter_netns "$@"
make_data
extra=()
queries=$D/queries.txt
case $KIND in
  udp | knot | nsd) yamldns_conf udp "$UP_PORT" ;;
  tcp) yamldns_conf tcp "$UP_PORT"; extra=(-m tcp) ;;
  forward)
    yamldns_conf udp "$UP_PORT"
    queries=$D/queries_up.txt
    mount --bind "$D/resolv.conf" /etc/resolv.conf
    nsd_conf upstream "$UP_PORT" 2 up.test
    start upstream 1-2 nsd -d -c "$D/upstream/nsd.conf"
    wait_dns "$UP_PORT" u0001.up.test
    ;;
  http) yamldns_conf udp "$UP_PORT" ;;
  nginx) nginx_conf 1 ;;
  *) echo "usage: $0 udp|tcp|forward|http|knot|nsd|nginx" >&2; exit 2 ;;
esac
GEN=3-$((NCPU - 1))
NGEN=$((NCPU - 3))

# start_server: the server under test on its CPU, answering; its PIDs (comma-separated) in $pids.
start_server() {
  case $KIND in
    knot) knot_conf 1; start knot "$SRV_ONE" knotd -c "$D/knot/knot.conf" ;;
    nsd)
      nsd_conf nsd "$PORT" 1 bench.test wild.test
      start nsd "$SRV_ONE" nsd -d -c "$D/nsd/nsd.conf"
      ;;
    nginx) start_nginx "$SRV_ONE" ;;
    *) start_yamldns "$SRV_ONE" ;;
  esac
  pid=$LAST
  if [[ $KIND == http || $KIND == nginx ]]; then
    wait_http "$http_port"
  else
    wait_dns "$PORT" h0001.bench.test ${extra:+tcp}
  fi
  pids=$(tree_pids "$pid" | paste -sd,)  # nginx serves from its worker process
}

# load OUT: the load for $DURATION; prints the rate and the answers.
load() {
  if [[ $KIND == http || $KIND == nginx ]]; then
    wrk_run "$1" "$http_port" >/dev/null
    awk '/Requests\/sec:/ {r=$2} / requests in / {n=$1} END {printf "%d %d\n", r, n}' "$1"
  else
    local q c
    read -r q c _ < <(dnsperf_run "$1" "$queries" "${extra[@]}")
    echo "$q $c"
  fi
}

http_port=80
[[ $KIND == nginx ]] && http_port=8080
start_server
perf record ${PERF_G:-} -e cpu-clock -F 2000 -p "$pids" -o "$D/perf.$KIND.data" -- sleep "$DURATION" \
  >"$D/perf.record.log" 2>&1 &
recorder=$!
read -r q _ < <(load "$D/load.profile.txt")
wait "$recorder" || true
stop "$pid"
echo "$KIND: $q per second while recorded" | tee "$D/profile.$KIND.txt"
for sort in dso symbol; do
  perf report -i "$D/perf.$KIND.data" --sort "$sort" --stdio 2>/dev/null | grep -E '^ +[0-9]' |
    head -30 | cut -c1-150 | sed 's/ *$//' | tee -a "$D/profile.$KIND.txt" || true
done
[[ $KIND == knot || $KIND == nsd ]] && exit 0

# The system calls per answer, counted by the kernel's syscall tracepoints (perf stat) on a
# second run. strace stopped the daemon at every call, so recvmmsg and sendmmsg always found full
# batches of 32 and the count per answer came out a fraction of the real one.
start_server
perf stat -x, -e 'syscalls:sys_enter_*' -p "$pids" -o "$D/syscalls.$KIND.txt" 2>/dev/null &
counter=$!
sleep 0.5
if [[ $KIND == http || $KIND == nginx ]]; then
  read -r _ answers < <(load "$D/load.syscalls.txt")
else
  before=$(grep -c ' => ' "$D/yamldns.out" || true)
  load "$D/load.syscalls.txt" >/dev/null
fi
sleep 0.2
kill -INT "$counter"
wait "$counter" || true
[[ $KIND == http || $KIND == nginx ]] || answers=$(($(grep -c ' => ' "$D/yamldns.out" || true) - before))
stop "$pid"
echo "system calls per answer ($answers answers while counted):" | tee -a "$D/profile.$KIND.txt"
awk -F, -v n="$answers" '$3 ~ /^syscalls:sys_enter_/ && $1 > 0 {
    sub(/^syscalls:sys_enter_/, "", $3); total += $1; printf "  %-16s %6.2f\n", $3, $1 / n }
  END { printf "  %-16s %6.2f\n", "total", total / n }' "$D/syscalls.$KIND.txt" |
  sort -k2 -nr | head -16 | tee -a "$D/profile.$KIND.txt" || true
