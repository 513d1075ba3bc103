#!/usr/bin/env bash
# HTTP greeting: yamldns vs nginx returning the same 13 bytes; wrk keep-alive -t8 -c128.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf udp "$UP_PORT"

declare -A rps
for cpus in one half; do
  set_cpus=SRV_${cpus^^}; set_cpus=${!set_cpus}
  nginx_conf "$(taskset -c "$set_cpus" nproc)"
  for run in $(seq "$RUNS"); do
    for server in yamldns nginx; do
      case $server in
        yamldns) start_yamldns "$set_cpus"; port=80 ;;
        nginx) start_nginx "$set_cpus"; port=8080 ;;
      esac
      pid=$LAST
      wait_http "$port"
      rps[$server.$cpus]+="$(wrk_run "$D/wrk.$server.txt" "$port") "
      stop "$pid"
    done
  done
done

table_head "HTTP greeting (requests/s)"
for cpus in one half; do
  y=$(stats ${rps[yamldns.$cpus]})
  for server in yamldns nginx; do row "$cpus CPU" "$server" "$(stats ${rps[$server.$cpus]})" "$y"; done
done
