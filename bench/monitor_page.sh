#!/usr/bin/env bash
# The monitor's live page under a load of four steps (2,000, 6,000, 1,500 and 4,000 queries a
# second: table, wildcard, NS and forwarded names, some of which the upstream refuses), shot
# after 170 s: docs/monitor-page.png.
#   bash bench/monitor_page.sh BIN OUT.png
source "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${1:?usage: $0 BIN OUT.png}")
OUT=$(realpath -m "${2:?usage: $0 BIN OUT.png}")
enter_netns "$@"
mkdir -p "$D/page"
cd "$D/page"
{
  printf 'port: %d\nnetwork: udp\nrecords:\n  type_a:\n' "$PORT"
  for i in $(seq 0 999); do echo "    h$i.example.test: 10.1.$((i / 250)).$((i % 250 + 1))"; done
  printf '    "*.dev.test": 10.2.0.1\n  type_ns:\n    example.test: ns1.example.test.\n'
  printf 'alternate_resolver:\n  ip: 127.0.0.1\n  port: %d\n' "$UP_PORT"
  printf 'monitor:\n  listen: "127.0.0.1:9153"\n'
} >dns.yml
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >resolv.conf
mount --bind resolv.conf /etc/resolv.conf
{
  for i in $(seq 0 299); do echo "h$i.example.test A"; done
  for i in $(seq 0 99); do echo "x$i.dev.test A"; done
  for i in $(seq 0 59); do echo "u$i.up.test A"; done
  for i in $(seq 0 9); do echo "n$i.other.test A"; done  # refused upstream: misbehaving
  for i in $(seq 0 29); do echo "example.test NS"; done
} | shuf --random-source=<(yes) >queries.txt
start upstream 4 dnsmasq -k -C /dev/null --port="$UP_PORT" --listen-address=127.0.0.1 \
  --bind-interfaces --no-resolv --no-hosts --address=/up.test/192.0.2.9 --pid-file="$D/page/dnsmasq.pid"
start yamldns 0-1 "$BIN"
wait_dns "$PORT" h1.example.test
/usr/bin/python3 "$HERE/page_screenshot.py" http://127.0.0.1:9153/ "$OUT" 170 \
  "$D/page/profile" &
shot=$!
for step in "2000 50" "6000 50" "1500 40" "4000 40"; do
  read -r rate seconds <<<"$step"
  taskset -c 2-3 dnsperf -s 127.0.0.1 -p "$PORT" -d queries.txt -l "$seconds" -Q "$rate" -c 8 \
    >"dnsperf.$rate.txt" 2>&1 || true
done
wait "$shot"
