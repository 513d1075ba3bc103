#!/usr/bin/env bash
# TCP table answers: yamldns vs NSD on one CPU.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf tcp "$UP_PORT"
nsd_conf nsd "$PORT" 1 bench.test wild.test

declare -A qps
for run in $(seq "$RUNS"); do
  for server in yamldns nsd; do
    case $server in
      yamldns) start_yamldns "$SRV_ONE" ;;
      nsd) start nsd "$SRV_ONE" nsd -d -c "$D/nsd/nsd.conf" ;;
    esac
    pid=$LAST
    wait_dns "$PORT" h0001.bench.test tcp
    read -r q c s < <(dnsperf_run "$D/dnsperf.tcp.$server.txt" "$D/queries.txt" -m tcp)
    stop "$pid"
    CASE="tcp one run $run"
    [[ $server == yamldns ]] && check_lines "$c" "$s"
    qps[$server]+="$q "
  done
done

table_head "TCP table answers (qps)"
y=$(stats ${qps[yamldns]})
for server in yamldns nsd; do row "one CPU" "$server" "$(stats ${qps[$server]})" "$y"; done
