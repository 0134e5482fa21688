#!/usr/bin/env bash
# Runs the black-box suite under Wine against the Windows command's end-to-end build (the shipped
# entry point over the Wine-tolerant file system, tests/e2e/windows):
#   bash tests/e2e/wine.sh BUILD-DIRECTORY [TEST-FILE...]
# each test file in a fresh Wine prefix of its own, removed afterwards, inside the loopback-only
# network namespace of isolated.sh. A prefix per file: each file's platform has an authority of
# its own, trusted in the prefix's root store, where none can be taken out again, and with half
# a dozen of them there Wine's TLS fails every handshake (WinHTTP error 12157).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
if [ "${1:-}" = --inside ]; then
  shift
  # One file in a fresh prefix of its own.
  run_file() {
    export WINEPREFIX="$work/prefix-${1%.test.js}"
    # The wineserver owns the sockets of every Wine process, so it must start here, inside the
    # namespace, and stay for the whole file (by default it ends a few seconds after its last
    # process, and a run starting meanwhile can fail to reach it). The first process of a
    # prefix starts Wine's services, which keep its standard output: an empty one first, whose
    # output goes nowhere.
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineserver -p
    wineboot --init >/dev/null 2>&1 </dev/null
    local result=0 tap="$work/${1%.test.js}.tap"
    timeout 900 node --test --test-timeout=120000 --test-reporter=spec \
      --test-reporter-destination=stdout --test-reporter=tap --test-reporter-destination="$tap" \
      "$1" || result=$?
    # The file's own report: cases that ran, and only the skips tests/lib/windows.js names.
    if [ "$result" = 0 ]; then node "$here/../support/skips.js" --run e2e-wine "$tap" || result=$?; fi
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    return "$result"
  }
  status=0
  for file in "$@"; do
    # Wine's TLS now and then fails every handshake of a prefix (each run then answers
    # "unavailable"); a file that fails gets one more prefix, and that second outcome counts.
    if ! run_file "$file"; then
      echo "wine.sh: $file failed under Wine; running it once more in a fresh prefix" >&2
      run_file "$file" || status=$?
    fi
  done
  exit "$status"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export work WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export CORVENDALE_WINE=wine
export CORVENDALE_BIN="$build/corvendale-auth-e2e.exe"
export CORVENDALE_WINDOWS_TOOLS="$build/tests/e2e/e2e_tools.exe"
# The wineserver's umask gives the Unix modes of what Wine creates, and Wine shows a group's
# permission in no access list: under 022 the directories the command makes owner-only would
# be 0750, and a check of the modes would not see it.
umask 077
# The suite's files but trace and callers, which drive the POSIX build's libraries loaded on
# demand, its trace and the local platform's tool; the example caller runs in example-caller.
[ $# -gt 0 ] || set -- invocation.test.js signin.test.js poll.test.js failures.test.js state.test.js \
  decoding.test.js handover.test.js example-caller.test.js
cd "$here"
bash "$here/isolated.sh" bash "$here/wine.sh" "$build" --inside "$@"
