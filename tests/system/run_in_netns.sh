#!/usr/bin/env bash
# Runs one pytest file inside a new network and mount namespace with loopback up.
set -euo pipefail
exec unshare --net --mount --propagation private -- sh -c '
  ip link set lo up &&
  exec /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@"' sh "$@"
