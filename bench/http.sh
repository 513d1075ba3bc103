#!/usr/bin/env bash
# HTTP greeting: yamldns vs nginx returning the same 13 bytes; wrk keep-alive -t8 -c128.
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
make_data
yamldns_conf udp "$UP_PORT"

nginx_conf() {
  mkdir -p "$D/nginx"
  cat >"$D/nginx/nginx.conf" <<NGINX
worker_processes $1;
daemon off;
pid $D/nginx/nginx.pid;
error_log $D/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server { listen 127.0.0.1:8080; location / { return 200 "Hello, World!"; } }
}
NGINX
}

declare -A rps
for cpus in one half; do
  set_cpus=SRV_${cpus^^}; set_cpus=${!set_cpus}
  nginx_conf "$(taskset -c "$set_cpus" nproc)"
  for run in $(seq "$RUNS"); do
    for server in yamldns nginx; do
      case $server in
        yamldns) start_yamldns "$set_cpus"; port=80 ;;
        nginx) start nginx "$set_cpus" nginx -p "$D/nginx" -e "$D/nginx/error.log" -c "$D/nginx/nginx.conf"; port=8080 ;;
      esac
      pid=$LAST
      wait_http "$port"
      taskset -c "$GEN" wrk -t8 -c128 -d"${DURATION}s" "http://127.0.0.1:$port/" >"$D/wrk.$server.txt" 2>&1 || true
      stop "$pid"
      rps[$server.$cpus]+="$(awk '/Requests\/sec:/ {printf "%d", $2}' "$D/wrk.$server.txt") "
    done
  done
done

table_head "HTTP greeting (requests/s)"
for cpus in one half; do
  y=$(stats ${rps[yamldns.$cpus]})
  for server in yamldns nginx; do row "$cpus CPU" "$server" "$(stats ${rps[$server.$cpus]})" "$y"; done
done
