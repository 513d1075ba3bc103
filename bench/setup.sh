#!/usr/bin/env bash
# Installs the load generators and peer servers of the benchmarks from Debian, without letting
# any of their services start on the host. Re-runnable: installed packages are skipped.
set -euo pipefail

# liburing-dev: the io_uring build of the daemon (-DYAMLDNS_ASIO_IO_URING=ON) compared in bench/ab.sh.
packages=(dnsperf wrk nsd knot dnsmasq-base nginx-light linux-perf util-linux iproute2 liburing-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bench setup: installing ${missing[*]}"
  # policy-rc.d with 101 tells invoke-rc.d not to start any service during the install.
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  rm -f /usr/sbin/policy-rc.d
  trap - EXIT
fi

# Should a service have started anyway, stop it by its PID file.
for pidfile in /run/nsd/nsd.pid /run/knot/knot.pid /run/dnsmasq/dnsmasq.pid /run/nginx.pid; do
  if [[ -s $pidfile ]]; then
    pid=$(<"$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
      echo "bench setup: stopping $(cat /proc/"$pid"/comm) (pid $pid from $pidfile)"
      kill "$pid"
    fi
  fi
done
