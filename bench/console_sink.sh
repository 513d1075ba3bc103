#!/usr/bin/env bash
# UDP table answers with the console lines going to each sink the unit could choose, alternating
# in one run: appended to a file that logrotate copies and truncates every second during the
# load; the journal (a journald of this namespace, persistent on disk, without rate limit, fed through
# systemd-cat as StandardOutput=journal would); and /dev/null. Counts the lines each sink kept.
# The packaged unit chose the journal: the same rate as the file, and no line lost at rotation. YAMLDNS_BIN picks the binary (the packaged /usr/sbin/yamldns, say); BENCH_RUNS and
# BENCH_DURATION as in bench/.
export BENCH_DIR=${BENCH_DIR:-/tmp/yamldns-sink}
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf udp "$UP_PORT"
LOG=$D/log/console.log
mkdir -p "$D/log"
cat >"$D/logrotate.conf" <<CONF
$LOG {
  rotate 1000
  copytruncate
  missingok
  nocompress
}
CONF

# A journald of its own: this script runs in a private mount namespace.
# Its sockets, runtime journal and persistent journal sit in $D, bound over the system's paths.
rm -rf "$D/journal" "$D/run-systemd" "$D/run-log"
mkdir -p "$D/journal" "$D/run-systemd" "$D/run-log" /run/systemd /run/log /var/log/journal
mount --bind "$D/run-systemd" /run/systemd
mount --bind "$D/run-log" /run/log
mount --bind "$D/journal" /var/log/journal
mkdir -p /run/systemd/journal
printf '[Journal]\nStorage=persistent\nRateLimitIntervalSec=0\nRateLimitBurst=0\n' >"$D/journald.conf"
mount --bind "$D/journald.conf" /etc/systemd/journald.conf
/lib/systemd/systemd-journald &
PIDS+=("$!")
for _ in $(seq 50); do [[ -S /run/systemd/journal/stdout ]] && break; sleep 0.1; done
journalctl --flush  # from /run to the disk, as systemd-journal-flush.service does at boot

# run_sink SINK: one load against the daemon with its standard output on SINK; prints qps.
run_sink() {
  local sink=$1 rotator='' q c s lines
  rm -f "$D/log/"*
  cd "$D/y"
  if [[ $sink == file ]]; then
    taskset -c "$SRV_ONE" "$BIN" >>"$LOG" 2>"$D/yamldns.err" &
  elif [[ $sink == journal ]]; then
    taskset -c "$SRV_ONE" systemd-cat -t "yamldns-$run" "$BIN" 2>"$D/yamldns.err" &
  else
    taskset -c "$SRV_ONE" "$BIN" >/dev/null 2>"$D/yamldns.err" &
  fi
  local pid=$!
  PIDS+=("$pid")
  cd - >/dev/null
  wait_dns "$PORT" h0001.bench.test
  if [[ $sink == file ]]; then
    (for _ in $(seq "$((DURATION + 2))"); do
       sleep 1
       logrotate -f -s "$D/logrotate.state" "$D/logrotate.conf"
     done) &
    rotator=$!
  fi
  : >"$D/yamldns.out"  # dnsperf_run counts lines here; the file case counts its own below
  read -r q c s < <(dnsperf_run "$D/dnsperf.$sink.txt" "$D/queries.txt")
  [[ -n $rotator ]] && wait "$rotator"
  stop "$pid"
  if [[ $sink == file ]]; then
    lines=$(cat "$D/log/"* | grep -c ' => ' || true)
    # The probe of wait_dns adds a line or two; a query dnsperf gave up on may still be answered.
    echo "file: $lines lines in $(ls "$D/log" | wc -l) files, $c completed, $((s - c)) lost" >&2
  elif [[ $sink == journal ]]; then
    # journald may still be reading the stream's backlog: count until the count stands still.
    lines=-1
    for _ in $(seq 40); do
      local now
      now=$(journalctl -t "yamldns-$run" -o cat --no-pager | grep -c ' => ' || true)
      [[ $now == "$lines" ]] && break
      lines=$now
      sleep 0.5
    done
    echo "journal: $lines lines, $c completed, $((s - c)) lost" >&2
  fi
  echo "$q"
}

declare -A qps
for run in $(seq "$RUNS"); do
  for sink in file journal null; do qps[$sink]+="$(run_sink "$sink") "; done
done
printf '| console lines to (one CPU) | min qps | median | max | median / null |\n|---|---|---|---|---|\n'
read -r -a n <<<"$(stats ${qps[null]})"
for sink in null file journal; do
  read -r -a v <<<"$(stats ${qps[$sink]})"
  name=/dev/null
  [[ $sink == file ]] && name="file, copytruncate each second"
  [[ $sink == journal ]] && name="journal, no rate limit"
  printf '| %s | %s | %s | %s | %s |\n' "$name" "${v[0]}" "${v[1]}" "${v[2]}" \
    "$(awk -v a="${v[1]}" -v b="${n[1]}" 'BEGIN {printf "%.2f", a / b}')"
done
