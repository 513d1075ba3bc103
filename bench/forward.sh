#!/usr/bin/env bash
# Forwarded answers (names only the upstream knows): yamldns vs dnsmasq with cache-size=0, both
# forwarding to one NSD on CPUs of its own.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf udp "$UP_PORT"
# The daemon's resolver reads this test copy: the upstream on loopback, no search list.
mount --bind "$D/resolv.conf" /etc/resolv.conf

# Server on 0.. (one CPU or a third), the upstream NSD on the next third, load on the rest; for
# "half" the server on the lower half, the upstream on half of the rest, load on the others.
SETS=${BENCH_FORWARD_SETS:-one third half}
forward_cpus
third_up=$UP_CPUS third_gen=$GEN third_ngen=$NGEN
half_up_count=$(((NCPU - HALF) / 2))
half_up=$HALF-$((HALF + half_up_count - 1))
half_gen=$((HALF + half_up_count))-$((NCPU - 1))
half_ngen=$((NCPU - HALF - half_up_count))
upstream=

# use_set SET: the CPU layout of SET, with the upstream restarted where it moves.
use_set() {
  local up
  if [[ $1 == half ]]; then
    set_cpus=0-$((HALF - 1)) up=$half_up GEN=$half_gen NGEN=$half_ngen
  else
    [[ $1 == one ]] && set_cpus=0 || set_cpus=0-$((THIRD - 1))
    up=$third_up GEN=$third_gen NGEN=$third_ngen
  fi
  [[ $up == "${UP_CPUS_NOW:-}" ]] && return
  [[ -n $upstream ]] && stop "$upstream"
  nsd_conf upstream "$UP_PORT" "$(taskset -c "$up" nproc)" up.test
  start upstream "$up" nsd -d -c "$D/upstream/nsd.conf"
  upstream=$LAST UP_CPUS_NOW=$up
  wait_dns "$UP_PORT" u0001.up.test
}

declare -A qps cpu
for cpus in $SETS; do
  use_set "$cpus"
  for run in $(seq "$RUNS"); do
    for server in yamldns dnsmasq; do
      case $server in
        yamldns) start_yamldns "$set_cpus" ;;
        dnsmasq) start_dnsmasq "$set_cpus" ;;
      esac
      pid=$LAST
      wait_dns "$PORT" u0001.up.test
      pids=$(tree_pids "$pid")
      ticks=$(cpu_ticks $pids)
      read -r q c s < <(dnsperf_run "$D/dnsperf.fwd.$server.txt" "$D/queries_up.txt")
      ticks=$(($(cpu_ticks $pids) - ticks))
      stop "$pid"
      CASE="forward $cpus run $run"
      [[ $server == yamldns ]] && check_lines "$c" "$s"
      qps[$server.$cpus]+="$q "
      # CPU time per answer in microseconds (clock ticks of 10 ms).
      cpu[$server.$cpus]+="$((c > 0 ? ticks * 10000 / c : 0)) "
    done
  done
done
stop "$upstream"

table_head "Forwarded answers (qps), upstream NSD on CPUs $third_up (half: $half_up)"
for cpus in $SETS; do
  y=$(stats ${qps[yamldns.$cpus]})
  for server in yamldns dnsmasq; do row "$cpus CPU" "$server" "$(stats ${qps[$server.$cpus]})" "$y"; done
done

# The servers' CPU time over dnsperf's completed queries: the cost of an answer, whatever bounds
# the rate (dnsmasq leaves part of its CPU idle on one CPU).
echo
echo "| Forwarded, CPU time per answer (µs) | server | min | median | max |"
echo "|---|---|---|---|---|"
for cpus in $SETS; do
  for server in yamldns dnsmasq; do
    read -r lo mid hi <<<"$(stats ${cpu[$server.$cpus]})"
    echo "| $cpus CPU | $server | $lo | $mid | $hi |"
  done
done
