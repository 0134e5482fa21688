#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked Secret Service, in a
# throwaway data directory, so that tests never touch the user's real keyring. The command
# starts only once the service answers with an unlocked default collection, and finds the
# private bus named in CORVENDALE_PRIVATE_BUS as well as in DBUS_SESSION_BUS_ADDRESS: the tests
# use a session bus only when the two agree, so the user's own bus is never taken for it.
# Inside such a session already, it runs the command there. Where the tools are missing it
# exits with status 77 (CTest's "skipped") and says which one.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  if [ -n "${CORVENDALE_PRIVATE_BUS:-}" ] && [ "$CORVENDALE_PRIVATE_BUS" = "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec "$@"
  fi
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || {
      echo "with-keyring: no private Secret Service can be started here: $tool is missing (scripts/setup.sh installs it)" >&2
      exit 77
    }
  done
  keyring_home=$(mktemp -d)
  trap 'rm -rf "$keyring_home"' EXIT
  export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  status=0
  dbus-run-session -- bash "$0" --inside "$@" || status=$?
  exit "$status"
fi
shift
# Inside the session. The daemon makes the login collection, and with it the default alias, only
# when it is given a password to make it with; an empty one leaves no default collection. The
# password of this throwaway keyring protects nothing.
printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
# Polling asks the bus first, so that no call of ours activates a second daemon while the first
# one is still starting.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
default_collection() {
  owned || return 0
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
    grep -o '/org/freedesktop/secrets/collection/[A-Za-z0-9_]*' || true
}
for _ in $(seq 100); do
  [ -n "$(default_collection)" ] && break
  sleep 0.1
done
collection=$(default_collection)
if [ -z "$collection" ]; then
  echo "with-keyring: the Secret Service has no default collection" >&2
  exit 1
fi
locked=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets "$collection" \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked |
  grep -o 'boolean [a-z]*' || true)
if [ "$locked" != "boolean false" ]; then
  echo "with-keyring: the default collection is locked" >&2
  exit 1
fi
export CORVENDALE_PRIVATE_BUS="$DBUS_SESSION_BUS_ADDRESS"
exec "$@"
