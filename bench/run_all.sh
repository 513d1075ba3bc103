#!/usr/bin/env bash
# Every benchmark in turn, as one Markdown report on standard output. Each script runs in its
# own private network namespace and stops what it starts.
set -euo pipefail
here=$(dirname "$0")
D=${BENCH_DIR:-/tmp/yamldns-bench}
mkdir -p "$D"
rm -f "$D/line_checks.txt"
echo "## yamldns benchmarks, $(date -u +%Y-%m-%d), $(nproc) CPUs, ${BENCH_RUNS:-3} alternating runs of ${BENCH_DURATION:-5} s"
echo
echo "Server CPUs: \"one\" = CPU 0, \"half\" = CPUs 0-$(($(nproc) / 2 - 1)); load generator on the others."
for script in udp tcp forward http memory; do
  echo
  timeout 900 bash "$here/$script.sh"
done
echo
echo "Console line checks (lines printed by yamldns vs dnsperf's completed queries):"
echo
sed 's/^/    /' "$D/line_checks.txt"
