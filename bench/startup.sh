#!/usr/bin/env bash
# Start-up with a big table: for 10,000, 100,000 and 1,000,000 records.type_a names, the time from
# exec to the started line, the peak RSS while dns.yml is read, and the RSS 3 s later (once the
# idle daemon has handed back what reading took). Each size runs RUNS times; medians.
#   bash bench/startup.sh [SIZES...]
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000 1000000)

status() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '| names | dns.yml | start (s) | peak RSS (MiB) | RSS after (MiB) |\n|---|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  dir="$D/startup$n"
  mkdir -p "$dir"
  # Host-list names, about 22 bytes each, as a host list of a million names has them.
  awk -v n="$n" 'BEGIN {
    print "port: " 5300 "\nnetwork: udp\nrecords:\n  type_a:"
    for (i = 0; i < n; i++)
      printf "    \"host%d.example.com\": \"10.%d.%d.%d\"\n", i, int(i / 65536) % 256, int(i / 256) % 256, i % 256
  }' >"$dir/dns.yml"
  size=$(du -m "$dir/dns.yml" | cut -f1)
  : >"$dir/runs"
  for _ in $(seq "$RUNS"); do
    started=$(date +%s.%N)
    (cd "$dir" && exec taskset -c "$SRV_HALF" "$BIN" >"$dir/out" 2>&1) &
    pid=$!
    PIDS+=("$pid")
    for _ in $(seq 600); do grep -q 'DNS server started' "$dir/out" && break; sleep 0.01; done
    up=$(date +%s.%N)
    sleep 3
    printf '%s %s %s\n' "$(echo "$up - $started" | bc)" "$(status "$pid" VmHWM)" \
      "$(status "$pid" VmRSS)" >>"$dir/runs"
    stop "$pid"
  done
  printf '| %d | %d MB | %.2f | %d | %d |\n' "$n" "$size" \
    "$(cut -d' ' -f1 "$dir/runs" | median)" "$(($(cut -d' ' -f2 "$dir/runs" | median) / 1024))" \
    "$(($(cut -d' ' -f3 "$dir/runs" | median) / 1024))"
done
