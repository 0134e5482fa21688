#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback, when this user may
# make one (root, as in CI), so that nothing the tests start (the browser included) can reach
# anything beyond this machine; elsewhere it runs the command as it is.
set -euo pipefail
if unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec "$@"
