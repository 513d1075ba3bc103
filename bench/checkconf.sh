#!/usr/bin/env bash
# yamldns-checkconf -q on a big table: for 20,000, 100,000 and 1,000,000 records.type_a names
# (a tenth as many records.type_ns entries, every hundredth without its final dot, and a few keys
# that differ only in case), the wall time, CPU time (user + system) and peak RSS of one check. Each size runs RUNS times;
# medians. Set CHECKCONF_B to a second checker binary to time both side by side.
#   bash bench/checkconf.sh [SIZES...]
source "$(dirname "$0")/lib.sh"
A=${YAMLDNS_CHECKCONF:-$ROOT/build/release/app/checkconf/yamldns-checkconf}
B=${CHECKCONF_B:-}
LIMIT=${CHECKCONF_LIMIT:-600}  # seconds before a run is given up
sizes=("$@")
((${#sizes[@]})) || sizes=(20000 100000 1000000)
mkdir -p "$D"

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# one BIN DIR: "WALL CPU KIB" of one check, or "timeout" when it ran past LIMIT or failed.
one() {
  local out
  if out=$(/usr/bin/time -f '%e %U %S %M' timeout "$LIMIT" "$1" -q "$2" 2>&1 >/dev/null); then
    tail -1 <<<"$out" | awk '{print $1, $2 + $3, $4}'
  else
    echo timeout
  fi
}

printf '| names | binary | check (s) | CPU (s) | peak RSS (MiB) |\n|---|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  dir="$D/checkconf$n"
  mkdir -p "$dir"
  awk -v n="$n" 'BEGIN {
    print "port: 5300\nnetwork: udp\nalternate_resolver:\n  ip: 127.0.0.1\n  port: 53\nrecords:\n  type_a:"
    for (i = 0; i < n; i++)
      printf "    \"host%d.example.com\": \"10.%d.%d.%d\"\n", i, int(i / 65536) % 256, int(i / 256) % 256, i % 256
    for (i = 0; i < n; i += 1000) printf "    \"HOST%d.example.com\": \"10.0.0.1\"\n", i
    print "  type_ns:"
    for (i = 0; i < n; i += 10)
      printf "    \"zone%d.example.com\": \"ns.zone%d.example.com%s\"\n", i, i, i % 100 ? "." : ""
  }' >"$dir/dns.yml"
  for bin in "$A" ${B:+"$B"}; do
    : >"$dir/runs"
    for _ in $(seq "$RUNS"); do one "$bin" "$dir" >>"$dir/runs"; done
    if grep -q timeout "$dir/runs"; then
      printf '| %d | %s | > %d | - | - |\n' "$n" "$bin" "$LIMIT"
      continue
    fi
    printf '| %d | %s | %.2f | %.2f | %d |\n' "$n" "$bin" "$(cut -d' ' -f1 "$dir/runs" | median)" \
      "$(cut -d' ' -f2 "$dir/runs" | median)" "$(($(cut -d' ' -f3 "$dir/runs" | median) / 1024))"
  done
done
