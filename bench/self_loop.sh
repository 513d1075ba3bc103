#!/usr/bin/env bash
# The self-loop: a daemon whose upstream is itself (alternate_resolver.ip left out, its port the
# DNS port) gets one query for a name it lacks, on CPUs 0-3. Each second for SELF_LOOP_SECONDS,
# one row: the daemon's open descriptors, its CPU time so far (s), and whether the HTTP greeting
# answered within 2 s ("ok" or the curl failure).
#   bash bench/self_loop.sh [BIN]        -> rows on stdout, and $BENCH_DIR/self_loop.txt
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
BIN=$(realpath "${1:-$BIN}")
SECONDS_WATCHED=${SELF_LOOP_SECONDS:-10}
mkdir -p "$D/self_loop"
printf 'port: %s\nnetwork: udp\nrecords:\n  type_a:\n    known.test: 10.0.0.1\nalternate_resolver:\n  port: %s\n' \
  "$PORT" "$PORT" >"$D/self_loop/dns.yml"
cd "$D/self_loop"
start self_loop 0-3 "$BIN"
pid=$LAST
cd - >/dev/null
wait_dns "$PORT" known.test
hz=$(getconf CLK_TCK)
cpu_seconds() { awk -v hz="$hz" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$pid/stat"; }
{
  echo "limit $(awk '/open files/ { print $4 }' "/proc/$pid/limits"), before the query: $(ls "/proc/$pid/fd" | wc -l) descriptors, $(cpu_seconds) s CPU"
  dig +tries=1 +time=5 @127.0.0.1 -p "$PORT" unknown.test | awk '/status:/ { print "the query: " $6 }' || true
  echo "second descriptors cpu_s http"
  for s in $(seq "$SECONDS_WATCHED"); do
    sleep 1
    http=$(curl -s -m 2 -o /dev/null -w '%{http_code}' http://127.0.0.1/ 2>&1 || true)
    [[ $http == 200 ]] && http=ok || http="no reply (${http:-none})"
    echo "$s $(ls "/proc/$pid/fd" | wc -l) $(cpu_seconds) $http"
  done
  echo "console lines: $(grep -c '  =>  ' "$D/self_loop.out" || true)"
} | tee "$D/self_loop.txt"
