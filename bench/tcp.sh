#!/usr/bin/env bash
# TCP table answers: yamldns vs NSD on one CPU. yamldns closes a connection after 128 messages;
# NSD by default never does, so it runs twice: as configured by default, and with the same limit.
# Then the latency of two queries sent back to back (bench/tcp_pipelined.py), for both.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf tcp "$UP_PORT"
nsd_conf nsd "$PORT" 1 bench.test wild.test
mkdir -p "$D/nsd128"
sed 's/^server:$/server:\n  tcp-query-count: 128/' "$D/nsd/nsd.conf" >"$D/nsd128/nsd.conf"
SERVERS=(yamldns nsd nsd128)

declare -A qps cpu
# dnsperf 2.10 in TCP mode sometimes ends a run early with "failed to receive packet: Bad file
# descriptor" after a server closed a connection, printing no statistics: such a run is repeated,
# at most twice, with a fresh server.
for run in $(seq "$RUNS"); do
  for server in "${SERVERS[@]}"; do
    for attempt in 1 2 3; do
      case $server in
        yamldns) start_yamldns "$SRV_ONE" ;;
        nsd*) start "$server" "$SRV_ONE" nsd -d -c "$D/$server/nsd.conf" ;;
      esac
      pid=$LAST
      wait_dns "$PORT" h0001.bench.test tcp
      pids=$(tree_pids "$pid")
      ticks=$(cpu_ticks $pids)
      read -r q c s < <(dnsperf_run "$D/dnsperf.tcp.$server.txt" "$D/queries.txt" -m tcp)
      ticks=$(($(cpu_ticks $pids) - ticks))
      stop "$pid"
      ((q > 0)) && break
      echo "tcp $server run $run attempt $attempt: dnsperf ended early" >>"$D/tcp_repeats.txt"
    done
    CASE="tcp one run $run"
    [[ $server == yamldns ]] && check_lines "$c" "$s"
    qps[$server]+="$q "
    # CPU time per answer in microseconds (clock ticks of 10 ms).
    cpu[$server]+="$((c > 0 ? ticks * 10000 / c : 0)) "
  done
done

table_head "TCP table answers (qps)"
y=$(stats ${qps[yamldns]})
for server in "${SERVERS[@]}"; do
  label=$server
  [[ $server == nsd128 ]] && label="nsd, tcp-query-count: 128"
  row "one CPU" "$label" "$(stats ${qps[$server]})" "$y"
done

# The servers' CPU time over dnsperf's completed queries: the cost of an answer, whatever bounds
# the rate.
echo
echo "| TCP, CPU time per answer (µs) | server | min | median | max |"
echo "|---|---|---|---|---|"
for server in "${SERVERS[@]}"; do
  label=$server
  [[ $server == nsd128 ]] && label="nsd, tcp-query-count: 128"
  read -r lo mid hi <<<"$(stats ${cpu[$server]})"
  echo "| one CPU | $label | $lo | $mid | $hi |"
done

# Two queries sent back to back on one connection: how long until both replies are in.
echo
echo "| TCP, two pipelined queries (ms) | server | median | p99 | max |"
echo "|---|---|---|---|---|"
for server in yamldns nsd; do
  case $server in
    yamldns) start_yamldns "$SRV_ONE" ;;
    nsd) start nsd "$SRV_ONE" nsd -d -c "$D/nsd/nsd.conf" ;;
  esac
  pid=$LAST
  wait_dns "$PORT" h0001.bench.test tcp
  read -r median p99 max < <(taskset -c "$GEN" /usr/bin/python3 "$ROOT/bench/tcp_pipelined.py" "$PORT")
  stop "$pid"
  echo "| one CPU | $server | $median | $p99 | $max |"
done
