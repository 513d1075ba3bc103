#!/usr/bin/env bash
# Forwarded answers (names only the upstream knows): yamldns vs dnsmasq with cache-size=0, both
# forwarding to one NSD on CPUs of its own.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf udp "$UP_PORT"
# The daemon's resolver reads this test copy: the upstream on loopback, no search list.
mount --bind "$D/resolv.conf" /etc/resolv.conf

# Server on 0.. (one CPU or a third), the upstream NSD on the next third, load on the rest.
forward_cpus
nsd_conf upstream "$UP_PORT" "$THIRD" up.test
start upstream "$UP_CPUS" nsd -d -c "$D/upstream/nsd.conf"
upstream=$LAST
wait_dns "$UP_PORT" u0001.up.test

declare -A qps
for cpus in one third; do
  [[ $cpus == one ]] && set_cpus=0 || set_cpus=0-$((THIRD - 1))
  for run in $(seq "$RUNS"); do
    for server in yamldns dnsmasq; do
      case $server in
        yamldns) start_yamldns "$set_cpus" ;;
        dnsmasq) start_dnsmasq "$set_cpus" ;;
      esac
      pid=$LAST
      wait_dns "$PORT" u0001.up.test
      read -r q c s < <(dnsperf_run "$D/dnsperf.fwd.$server.txt" "$D/queries_up.txt")
      stop "$pid"
      CASE="forward $cpus run $run"
      [[ $server == yamldns ]] && check_lines "$c" "$s"
      qps[$server.$cpus]+="$q "
    done
  done
done
stop "$upstream"

table_head "Forwarded answers (qps), upstream NSD on CPUs $UP_CPUS"
for cpus in one third; do
  y=$(stats ${qps[yamldns.$cpus]})
  for server in yamldns dnsmasq; do row "$cpus CPU" "$server" "$(stats ${qps[$server.$cpus]})" "$y"; done
done
