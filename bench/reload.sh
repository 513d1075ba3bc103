#!/usr/bin/env bash
# A live reload of a big table under load: the daemon serves NAMES (default 1,000,000)
# records.type_a names with `reload: true`; after a 10 s unthrottled run gives its maximum rate,
# dnsperf asks at BENCH_LOAD % (default 80) of it for RELOAD_SECONDS (default 30) while, 10 s in,
# a file with a new address for every name is renamed over dns.yml. A checker beside dnsperf asks
# names one at a time and counts every answer that is neither the name's old nor its new address.
# Prints the reload's own time (its logger line), the peak RSS during it against the old and the
# new steady figures (a daemon started on the new file), the RSS afterwards, and what was lost.
#   bash bench/reload.sh [NAMES]
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
NAMES=${1:-1000000}
LOAD=${BENCH_LOAD:-80}
TOTAL=${RELOAD_SECONDS:-30}
dir=$D/reload
mkdir -p "$dir"

# table FIRST_OCTET: the file, every name's address starting with FIRST_OCTET.
table() {
  awk -v n="$NAMES" -v o="$1" -v port="$PORT" 'BEGIN {
    print "port: " port "\nnetwork: udp\nreload: true\nrecords:\n  type_a:"
    for (i = 0; i < n; i++)
      printf "    \"host%d.example.com\": \"%d.%d.%d.%d\"\n", i, o, int(i / 65536) % 256, int(i / 256) % 256, i % 256
  }'
}
[[ -s $dir/old.yml && $(grep -c host "$dir/old.yml") == "$NAMES" ]] || {
  table 10 >"$dir/old.yml"
  table 11 >"$dir/new.yml"
}
# 100,000 names spread over the table.
awk -v n="$NAMES" 'BEGIN { for (i = 0; i < 100000; i++) printf "host%d.example.com A\n", (i * 7919) % n }' \
  >"$dir/queries.txt"

status() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
applied() { grep -c 'reload of dns.yml applied' "$dir/daemon.err" || true; }

# start_on FILE: a daemon on FILE in $dir/run, its console to /dev/null (at this rate a file
# would take gigabytes); sets $pid once it answers.
start_on() {
  rm -rf "$dir/run" && mkdir -p "$dir/run"
  cp "$1" "$dir/run/dns.yml"
  cd "$dir/run"
  taskset -c "$SRV_HALF" "$BIN" >/dev/null 2>"$dir/daemon.err" &
  pid=$!
  PIDS+=("$pid")
  cd - >/dev/null
  for _ in $(seq 10); do wait_dns "$PORT" host1.example.com 2>/dev/null && return 0; done
  echo "reload: the daemon does not answer; see $dir/daemon.err" >&2
  exit 1
}

# The new table's steady figure: a daemon started on it, idle for 5 s.
start_on "$dir/new.yml"
sleep 5
new_rss=$(status "$pid" VmRSS)
stop "$pid"

start_on "$dir/old.yml"
sleep 5
taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$dir/queries.txt" -l 10 -T "$NGEN" \
  -c "$((NGEN * 4))" -q 2000 -t 2 >"$dir/dnsperf.max.txt" 2>&1 || true
max_qps=$(awk '/Queries per second:/ {printf "%d", $4}' "$dir/dnsperf.max.txt")
target=$((max_qps * LOAD / 100))
sleep 3
old_rss=$(status "$pid" VmRSS)
echo 5 >"/proc/$pid/clear_refs"  # VmHWM from here on

taskset -c "$GEN" dnsperf -s 127.0.0.1 -p "$PORT" -d "$dir/queries.txt" -l "$TOTAL" -T "$NGEN" \
  -c "$((NGEN * 4))" -q 2000 -t 2 -Q "$target" >"$dir/dnsperf.reload.txt" 2>&1 &
perf_pid=$!
PIDS+=("$perf_pid")
# The checker: sequential questions for the whole run, each answer old or new for its name.
taskset -c "$GEN" /usr/bin/python3 - "$PORT" "$NAMES" "$TOTAL" >"$dir/checker.txt" 2>&1 <<'PY' &
import sys, time
import dns.message, dns.query
port, names, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
asked = wrong = lost = new = 0
end = time.monotonic() + seconds - 2
i = 0
while time.monotonic() < end:
    i = (i + 7919) % names
    want = f"{i // 65536 % 256}.{i // 256 % 256}.{i % 256}"
    asked += 1
    try:
        reply = dns.query.udp(dns.message.make_query(f"host{i}.example.com", "A"), "127.0.0.1",
                              port=port, timeout=2)
    except Exception:
        lost += 1
        continue
    got = reply.answer[0][0].to_text() if reply.answer else ""
    if got == "11." + want:
        new += 1
    elif got != "10." + want:
        wrong += 1
print(asked, wrong, lost, new)
PY
check_pid=$!
PIDS+=("$check_pid")
sleep 10
# An editor's save: the new file beside it, renamed over it.
cp "$dir/new.yml" "$dir/run/.dns.yml.new"
mv "$dir/run/.dns.yml.new" "$dir/run/dns.yml"
for _ in $(seq 600); do [[ $(applied) -ge 1 ]] && break; sleep 0.1; done
peak=$(status "$pid" VmHWM)
wait "$perf_pid" || true
wait "$check_pid" || true
sleep 5
after_rss=$(status "$pid" VmRSS)
line=$(grep 'reload of dns.yml' "$dir/daemon.err" | tail -1)
took=$(sed -n 's/.* in \([0-9.]* m\?s\)$/\1/p' <<<"$line")
read -r asked wrong clost cnew <"$dir/checker.txt"
achieved=$(awk '/Queries per second:/ {printf "%d", $4}' "$dir/dnsperf.reload.txt")
sent=$(awk '/Queries sent:/ {print $3}' "$dir/dnsperf.reload.txt")
lost=$(awk '/Queries lost:/ {print $3}' "$dir/dnsperf.reload.txt")
mib() { echo $(($1 / 1024)); }
bound=$(((old_rss + new_rss) * 11 / 10))

printf '| reload of %d names at %d %% of the maximum | value |\n|---|---|\n' "$NAMES" "$LOAD"
printf '| maximum rate / load during the reload | %d / %d qps (target %d) |\n' "$max_qps" "$achieved" "$target"
printf '| dnsperf: queries sent / lost | %s / %s |\n' "$sent" "$lost"
printf '| checker: answers / wrong / lost / new address | %s / %s / %s / %s |\n' "$asked" "$wrong" "$clost" "$cnew"
printf '| the reload, by its logger line | %s |\n' "$took"
printf '| RSS before (old) / new steady (fresh start) | %d / %d MiB |\n' "$(mib "$old_rss")" "$(mib "$new_rss")"
printf '| peak RSS during the reload / bound old + new + 10 %% | %d / %d MiB |\n' "$(mib "$peak")" "$(mib "$bound")"
printf '| RSS 5 s after the load | %d MiB |\n' "$(mib "$after_rss")"
echo "$line" >&2
[[ $lost == 0 && $wrong == 0 && $clost == 0 && $peak -le $bound ]]
