#!/usr/bin/env bash
# Runs one pytest file inside new network, mount and host-name namespaces with loopback up.
# The fixed host name (without a dot) keeps the resolver's default search list empty.
set -euo pipefail
exec unshare --net --mount --uts --propagation private -- sh -c '
  ip link set lo up &&
  hostname yamldns-test &&
  exec /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@"' sh "$@"
