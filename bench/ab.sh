#!/usr/bin/env bash
# Two yamldns binaries and the peer, alternating in one run, on the load of udp.sh (CPUs "half",
# peer Knot), forward.sh (a third of the CPUs, peer dnsmasq, upstream NSD) or http.sh (CPUs
# "half", peer nginx, requests/s):
#   bash bench/ab.sh udp|forward|http BIN_A BIN_B    -> one line per run: "A|B|peer RUN QPS"
#   (http: "A|B|nginx RUN REQUESTS_PER_S CPU_US_PER_REQUEST")
# AB_CPUS sets the servers' CPUs (AB_CPUS=0: one CPU). AB_CONFIG_B holds lines added to B's
# dns.yml only, to compare one binary with and without a feature (such as a monitor key).
source "$(dirname "$0")/lib.sh"
two_binaries "udp|forward|http" "$@"
cp "$D/y/dns.yml" "$D/y/dns.base"
if [[ $KIND == http ]]; then
  cpus=${AB_CPUS:-$SRV_HALF}
  peer=nginx
  nginx_conf "$(taskset -c "$cpus" nproc)"
elif [[ $KIND == udp ]]; then
  cpus=${AB_CPUS:-$SRV_HALF}
  peer=knot
  knot_conf "$(taskset -c "$cpus" nproc)"
else
  mount --bind "$D/resolv.conf" /etc/resolv.conf
  forward_cpus
  cpus=${AB_CPUS:-0-$((THIRD - 1))}
  peer=dnsmasq
  queries=$D/queries_up.txt
  nsd_conf upstream "$UP_PORT" "$THIRD" up.test
  start upstream "$UP_CPUS" nsd -d -c "$D/upstream/nsd.conf"
  wait_dns "$UP_PORT" u0001.up.test
fi
mkdir -p "$D/yb"
{ cat "$D/y/dns.yml"; [[ -n ${AB_CONFIG_B:-} ]] && printf '%s\n' "$AB_CONFIG_B"; } >"$D/yb/dns.yml"
for run in $(seq "$RUNS"); do
  for server in A B "$peer"; do
    case $server in
      A) BIN=$BIN_A start_yamldns "$cpus" ;;
      B) BIN=$BIN_B YDIR=$D/yb start_yamldns "$cpus" ;;
      knot) start knot "$cpus" knotd -c "$D/knot/knot.conf" ;;
      dnsmasq) start_dnsmasq "$cpus" ;;
      nginx) start_nginx "$cpus" ;;
    esac
    pid=$LAST
    if [[ $KIND == http ]]; then
      port=80
      [[ $server == nginx ]] && port=8080
      wait_http "$port"
      # The server's CPU time per request as well: it holds when other work shares the CPU.
      pids=$(tree_pids "$pid")
      ticks=$(cpu_ticks $pids)
      q=$(wrk_run "$D/wrk.ab.$server.txt" "$port")
      ticks=$(($(cpu_ticks $pids) - ticks))
      q="$q $(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" '/ requests in / {
        printf "%.2f", t * 1e6 / hz / $1 }' "$D/wrk.ab.$server.txt")"
    else
      wait_dns "$PORT" "$(head -1 "$queries" | cut -d' ' -f1)"
      read -r q _ _ < <(dnsperf_run "$D/dnsperf.ab.$server.txt" "$queries")
    fi
    stop "$pid"
    echo "$server $run $q"
  done
done
