#!/usr/bin/env bash
# Runs the black-box suite under Wine against the Windows command's end-to-end build (the shipped
# entry point over the Wine-tolerant file system, tests/e2e/windows):
#   bash tests/e2e/wine.sh BUILD-DIRECTORY [TEST-FILE...]
# in a fresh Wine prefix, removed afterwards (the authorities the suite trusts cannot be taken
# out of a prefix's root store again), inside the loopback-only network namespace of isolated.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
if [ "${1:-}" = --inside ]; then
  shift
  # The wineserver owns the sockets of every Wine process, so it must start here, inside the
  # namespace, and stay for the whole run (by default it ends a few seconds after its last
  # process, and a run starting meanwhile can fail to reach it). The first process of a prefix
  # starts Wine's services, which keep its standard output: an empty one first, whose output
  # goes nowhere.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot --init >/dev/null 2>&1 </dev/null
  status=0
  timeout 1200 node --test --test-concurrency=1 --test-timeout=120000 "$@" || status=$?
  wineserver -k >/dev/null 2>&1 || true
  exit "$status"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export CORVENDALE_WINE=wine
export CORVENDALE_BIN="$build/corvendale-auth-e2e.exe"
export CORVENDALE_WINDOWS_TOOLS="$build/tests/e2e/e2e_tools.exe"
# The wineserver's umask gives the Unix modes of what Wine creates, and Wine shows a group's
# permission in no access list: under 022 the directories the command makes owner-only would
# be 0750, and a check of the modes would not see it.
umask 077
[ $# -gt 0 ] || set -- invocation.test.js signin.test.js poll.test.js failures.test.js state.test.js
cd "$here"
bash "$here/isolated.sh" bash "$here/wine.sh" "$build" --inside "$@"
