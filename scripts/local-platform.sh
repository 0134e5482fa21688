#!/usr/bin/env bash
# Starts the bundled local platform (proxy, sign-in service, OAuth server) on loopback in the
# foreground and prints the variables to export in the shell that runs the command. Ctrl-C stops
# it and removes what it made. Options: see scripts/local-platform.mjs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Node.js alone: the platform needs none of the packages that scripts/setup.sh installs.
if ! command -v node >/dev/null; then
  echo "local-platform: Node.js (20 or later) is needed: apt-get install nodejs" >&2
  exit 1
fi
# exec: one process to stop, and Ctrl-C reaches Node itself.
exec node "$root/scripts/local-platform.mjs" "$@"
