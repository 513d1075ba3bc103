# Shared by the bench scripts: the private network namespace, the test data, starting and
# stopping servers by PID, and the table rows. Sourced, not run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${YAMLDNS_BIN:-$ROOT/build/release/app/yamldns}  # what the release preset builds
D=${BENCH_DIR:-/tmp/yamldns-bench}
DURATION=${BENCH_DURATION:-5}  # seconds of load per run
RUNS=${BENCH_RUNS:-3}
NCPU=$(nproc)
HALF=$((NCPU / 2))
PORT=5300      # the server under test
UP_PORT=5310   # the upstream of the forwarding runs

# CPU sets: the server gets "one" or "half"; the load generator always gets the top half.
SRV_ONE=${BENCH_ONE_CPU:-0}  # BENCH_ONE_CPU: the "one" sets' server CPU
SRV_HALF=0-$((HALF - 1))
GEN=$HALF-$((NCPU - 1))
NGEN=$((NCPU - HALF))

# Re-runs the calling script inside new network, mount and UTS namespaces, loopback only.
enter_netns() {
  if [[ ${BENCH_IN_NS:-} != 1 ]]; then
    exec env BENCH_IN_NS=1 unshare --net --mount --uts --propagation private -- bash "$0" "$@"
  fi
  ip link set lo up
  hostname bench  # no dot: no search list from the host name
  ulimit -n "$(ulimit -Hn)"
  mkdir -p "$D"
}

PIDS=()
stop_all() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIDS=()
}
trap stop_all EXIT

# start NAME CPUS CMD...: runs CMD pinned to CPUS with output in $D/NAME.{out,err}; sets $LAST.
start() {
  local name=$1 cpus=$2
  shift 2
  taskset -c "$cpus" "$@" >"$D/$name.out" 2>"$D/$name.err" &
  LAST=$!
  PIDS+=("$LAST")
}

# stop PID: ends one server started by `start` and waits for it.
stop() {
  local pid=$1 p keep=()
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${PIDS[@]}"; do [[ $p == "$pid" ]] || keep+=("$p"); done
  PIDS=("${keep[@]}")
}

# wait_dns PORT NAME [tcp]: until NAME answers on PORT, at most 10 seconds.
wait_dns() {
  local tcp=${3:+ +tcp}
  local out
  for _ in $(seq 100); do
    # An address, not dig's ";; no servers could be reached", which +short prints too.
    out=$(dig +short +tries=1 +time=1 $tcp -p "$1" @127.0.0.1 "$2" A 2>/dev/null || true)
    [[ $out =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] && return 0
    sleep 0.1
  done
  echo "no answer for $2 on port $1" >&2
  return 1
}

wait_http() {
  for _ in $(seq 100); do curl -fs -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done
  echo "no HTTP answer on port $1" >&2
  return 1
}

# The data: 1,000 table names and a wildcard, queried 90 % exact / 10 % wildcard; 1,000 names
# that only the upstream knows; zone files with the same names for the peers.
make_data() {
  mkdir -p "$D/zones" "$D/y"
  [[ -s $D/queries.txt ]] && return 0
  local i
  {
    echo 'records:'
    echo '  type_a:'
    for i in $(seq 0 999); do printf '    h%04d.bench.test: 10.1.%d.%d\n' "$i" $((i / 250)) $((i % 250 + 1)); done
    echo '    "*.wild.test": 10.2.0.1'
  } >"$D/table.yml"
  for i in $(seq 0 9999); do
    if ((i % 10 == 9)); then printf 'w%05d.wild.test A\n' "$i"; else printf 'h%04d.bench.test A\n' $((i * 7 % 1000)); fi
  done >"$D/queries.txt"
  for i in $(seq 0 9999); do printf 'u%04d.up.test A\n' $((i * 7 % 1000)); done >"$D/queries_up.txt"
  zone_head() { printf '$ORIGIN %s.\n$TTL 3600\n@ SOA ns1.%s. admin.%s. 1 3600 600 86400 3600\n@ NS ns1.%s.\nns1 A 10.9.9.9\n' "$1" "$1" "$1" "$1"; }
  { zone_head bench.test; for i in $(seq 0 999); do printf 'h%04d A 10.1.%d.%d\n' "$i" $((i / 250)) $((i % 250 + 1)); done; } >"$D/zones/bench.test.zone"
  { zone_head wild.test; echo '* A 10.2.0.1'; } >"$D/zones/wild.test.zone"
  { zone_head up.test; for i in $(seq 0 999); do printf 'u%04d A 10.3.%d.%d\n' "$i" $((i / 250)) $((i % 250 + 1)); done; } >"$D/zones/up.test.zone"
  # The resolver files of the daemon's forwarding runs, bind-mounted over the system's.
  printf 'nameserver 127.0.0.1\n' >"$D/resolv.conf"
  printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:1\n' >"$D/resolv_silent.conf"
}

# yamldns_conf NETWORK UPSTREAM_PORT: dns.yml of the daemon.
yamldns_conf() {
  { printf 'port: %d\nnetwork: %s\nalternate_resolver:\n  ip: 127.0.0.1\n  port: %d\n' "$PORT" "$1" "$2"
    cat "$D/table.yml"; } >"$D/y/dns.yml"
}

# nginx_conf WORKERS: nginx returning the daemon's 13-byte greeting on port 8080, in $D/nginx.
nginx_conf() {
  mkdir -p "$D/nginx"
  cat >"$D/nginx/nginx.conf" <<NGINX
worker_processes $1;
daemon off;
pid $D/nginx/nginx.pid;
error_log $D/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server { listen 127.0.0.1:8080; location / { return 200 "Hello, World!"; } }
}
NGINX
}

start_nginx() {
  start nginx "$1" nginx -p "$D/nginx" -e "$D/nginx/error.log" -c "$D/nginx/nginx.conf"
}

# wrk_run OUT PORT: keep-alive load from the generator CPUs for $DURATION; prints requests/s.
wrk_run() {
  taskset -c "$GEN" wrk -t8 -c128 -d"${DURATION}s" "http://127.0.0.1:$2/" >"$1" 2>&1 || true
  awk '/Requests\/sec:/ {printf "%d\n", $2}' "$1"
}

# start_yamldns CPUS: the daemon in $D/y (or $YDIR) with its standard output in $D/yamldns.out.
start_yamldns() {
  cd "${YDIR:-$D/y}"
  start yamldns "$1" "$BIN"
  cd - >/dev/null
}

# The forwarding runs' CPUs: the server on the first third, the upstream NSD on the next
# (UP_CPUS), the load on the rest (GEN, NGEN).
forward_cpus() {
  THIRD=$((NCPU / 3))
  UP_CPUS=$THIRD-$((2 * THIRD - 1))
  GEN=$((2 * THIRD))-$((NCPU - 1))
  NGEN=$((NCPU - 2 * THIRD))
}

# start_dnsmasq CPUS: dnsmasq without cache, forwarding to the upstream on UP_PORT; sets $LAST.
start_dnsmasq() {
  start dnsmasq "$1" dnsmasq -k -C /dev/null --port="$PORT" --listen-address=127.0.0.1 \
    --bind-interfaces --no-resolv --no-hosts --cache-size=0 --dns-forward-max=10000 \
    --server="127.0.0.1#$UP_PORT" --pid-file="$D/dnsmasq.pid"
}

# nsd_conf NAME PORT COUNT ZONES...: an NSD configuration in $D/NAME.
nsd_conf() {
  local name=$1 port=$2 count=$3 zone
  shift 3
  mkdir -p "$D/$name"
  {
    printf 'server:\n  ip-address: 127.0.0.1@%d\n  server-count: %d\n  reuseport: yes\n' "$port" "$count"
    printf '  username: ""\n  chroot: ""\n  database: ""\n  rrl-ratelimit: 0\n  verbosity: 0\n'
    printf '  zonesdir: "%s"\n  zonelistfile: "%s"\n  xfrdfile: "%s"\n  xfrdir: "%s"\n  pidfile: "%s"\n' \
      "$D/zones" "$D/$name/zone.list" "$D/$name/xfrd.state" "$D/$name" "$D/$name/nsd.pid"
    printf '  logfile: "%s"\n  tcp-count: 1024\nremote-control:\n  control-enable: no\n' "$D/$name/nsd.log"
    for zone; do printf 'zone:\n  name: %s\n  zonefile: %s.zone\n' "$zone" "$zone"; done
  } >"$D/$name/nsd.conf"
}

knot_conf() {
  local count=$1
  mkdir -p "$D/knot"
  cat >"$D/knot/knot.conf" <<KNOT
server:
    rundir: "$D/knot"
    listen: 127.0.0.1@$PORT
    udp-workers: $count
    tcp-workers: $count
    background-workers: 1
database:
    storage: "$D/knot"
log:
  - target: stderr
    any: error
template:
  - id: default
    storage: "$D/zones"
    journal-content: none
    zonefile-sync: -1
zone:
  - domain: bench.test
    file: bench.test.zone
  - domain: wild.test
    file: wild.test.zone
KNOT
}

# dnsperf_run OUT QUERIES [dnsperf options]: load from the generator CPUs; prints "qps completed".
dnsperf_run() {
  local out=$1 queries=$2
  shift 2
  # The console lines before the load (the probes'), which check_lines leaves out.
  { grep -c ' => ' "$D/yamldns.out" 2>/dev/null || true; } >"$D/lines_before"
  taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$queries" -l "$DURATION" -T "$NGEN" \
    -c "$((NGEN * 4))" -q "${BENCH_OUTSTANDING:-200}" -t 2 "$@" >"$out" 2>&1 || true
  awk '/Queries per second:/ {q=$4} /Queries completed:/ {c=$3} /Queries sent:/ {s=$3}
       END {printf "%d %d %d\n", q, c, s}' "$out"
}

# check_lines COMPLETED SENT: the daemon printed one console line per answer. Lines printed
# before the load (wait_dns's probes) are left out; a query that dnsperf gave up on may still be
# answered (a line, no completion), and its late reply may complete a later query of the same ID
# (a completion without a line of its own), so lost queries bound the difference either way.
check_lines() {
  local lines before verdict=ok lost=$(($2 - $1))
  before=$(cat "$D/lines_before" 2>/dev/null || true)
  lines=$(($(grep -c ' => ' "$D/yamldns.out" || true) - ${before:-0}))
  ((lines <= $2 && $1 - lines <= lost)) || verdict=MISMATCH
  echo "$verdict: $lines console lines, $1 completed, $lost lost ($CASE)" >>"$D/line_checks.txt"
}

# tree_pids PID: the process and all its descendants (NSD serves from a child of a child).
tree_pids() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do tree_pids "$child"; done
}

# cpu_ticks PID...: user and system CPU time of the processes, all their threads included, in
# clock ticks (/proc/PID/stat, fields 14 and 15; the name in parentheses may hold spaces).
cpu_ticks() {
  local pid stat total=0
  for pid; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    read -r -a fields <<<"${stat##*) }"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}

# Three figures -> "min median max".
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%d %d %d\n", v[1], v[int((NR+1)/2)], v[NR]}'; }

# row TEST SERVER "min med max" "yamldns min med max": one table row with the ratio of medians.
row() {
  local -a s y
  read -r -a s <<<"$3"
  read -r -a y <<<"$4"
  local ratio
  ratio=$(awk -v a="${y[1]}" -v b="${s[1]}" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "${s[0]}" "${s[1]}" "${s[2]}" "$ratio"
}

table_head() {
  printf '| %s | server | min | median | max | yamldns/server |\n|---|---|---|---|---|---|\n' "$1"
}

# two_binaries KINDS ARGS...: the set-up of an A/B of two binaries: KIND (one of KINDS, such as
# "udp|forward"), BIN_A and BIN_B from ARGS (absolute, since the daemons start in their data
# folder), the namespace, the data, a udp configuration and the table queries in $queries.
two_binaries() {
  local kinds=$1
  shift
  KIND=${1:-}
  BIN_A=${2:-}
  BIN_B=${3:-}
  if [[ "|$kinds|" != *"|$KIND|"* || -z $KIND ]] || [[ ! -x $BIN_A || ! -x $BIN_B ]]; then
    echo "usage: $0 $kinds BIN_A BIN_B" >&2
    exit 2
  fi
  BIN_A=$(realpath "$BIN_A")
  BIN_B=$(realpath "$BIN_B")
  enter_netns "$@"
  make_data
  yamldns_conf udp "$UP_PORT"
  queries=$D/queries.txt
}

# The set-up of the in-flight memory scripts: the namespace, the data, a daemon configuration and
# resolver options whose upstream is $SILENT_PORT, and 10,000 names it is asked for.
silent_upstream_setup() {
  enter_netns "$@"
  make_data
  SILENT_PORT=5399
  yamldns_conf udp "$SILENT_PORT"
  mount --bind "$D/resolv_silent.conf" /etc/resolv.conf
  for i in $(seq 0 9999); do printf 's%05d.silent.test A\n' "$i"; done >"$D/queries_silent.txt"
}

# The silent upstream: a bound socket that is never read (for 60 s); its PID in $LAST.
start_silent_upstream() {
  start silent "$GEN" /usr/bin/python3 -c "
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', $SILENT_PORT))
time.sleep(60)"
}
