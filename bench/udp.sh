#!/usr/bin/env bash
# UDP table answers: yamldns vs Knot and NSD, on one CPU and on half the CPUs (BENCH_UDP_SETS:
# "one half" by default, or either alone).
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf udp "$UP_PORT"

declare -A qps
for cpus in ${BENCH_UDP_SETS:-one half}; do
  set_cpus=SRV_${cpus^^}; set_cpus=${!set_cpus}
  count=$(taskset -c "$set_cpus" nproc)
  knot_conf "$count"
  nsd_conf nsd "$PORT" "$count" bench.test wild.test
  for run in $(seq "$RUNS"); do
    for server in yamldns knot nsd; do
      case $server in
        yamldns) start_yamldns "$set_cpus" ;;
        knot) start knot "$set_cpus" knotd -c "$D/knot/knot.conf" ;;
        nsd) start nsd "$set_cpus" nsd -d -c "$D/nsd/nsd.conf" ;;
      esac
      pid=$LAST
      wait_dns "$PORT" h0001.bench.test
      read -r q c s < <(dnsperf_run "$D/dnsperf.$server.txt" "$D/queries.txt")
      stop "$pid"
      CASE="udp $cpus run $run"
      [[ $server == yamldns ]] && check_lines "$c" "$s"
      qps[$server.$cpus]+="$q "
    done
  done
done

table_head "UDP table answers (qps)"
for cpus in ${BENCH_UDP_SETS:-one half}; do
  y=$(stats ${qps[yamldns.$cpus]})
  for server in yamldns knot nsd; do row "$cpus CPU" "$server" "$(stats ${qps[$server.$cpus]})" "$y"; done
done
