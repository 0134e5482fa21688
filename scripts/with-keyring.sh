#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked Secret Service, in a
# throwaway home, so that tests never touch the user's real keyring.
set -euo pipefail
if [ -z "${CORVENDALE_KEYRING_READY:-}" ]; then
  export CORVENDALE_KEYRING_READY=1
  keyring_home=$(mktemp -d)
  trap 'rm -rf "$keyring_home"' EXIT
  export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  dbus-run-session -- bash "$0" "$@"
  exit $?
fi
# Inside the session: start the daemon with an empty password, which unlocks the login
# collection without a prompt.
printf '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
