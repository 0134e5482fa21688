#!/usr/bin/env bash
# Cross-builds the Windows command and runs its unit tests under Wine, in a throwaway Wine
# prefix that is removed afterwards, then the black-box suite against the command's end-to-end
# build (tests/e2e/wine.sh, in a prefix of its own). Tests that need access lists as Windows
# keeps them are skipped under Wine (see docs/windows.md), by name (tests/support/skips.js fails
# the run on any other skip, on a failure, and on a report without a test).
#   bash scripts/test-windows.sh [--units-only] [UNIT-TEST-ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine turns the command line into UTF-16 by the locale's character set: without a UTF-8 locale
# (a fresh container sets none) the tests' own argument arrives changed.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
suite=yes
if [ "${1:-}" = --units-only ]; then
  suite=no
  shift
fi
bash scripts/build-windows.sh

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
server_pids=()
cleanup() {
  # Closing a stand-in's standard input ends it, and it removes its authority.
  exec 7>&- 8>&- 9>&- 2>/dev/null || true
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The scripted HTTPS stand-in (tests/support/scripted.js), once per set of options the tests
# ask for; a Windows process under Wine cannot start Node itself. Each line of
# CORVENDALE_SCRIPTED_SERVERS is "untrusted=...;misnamed=...", a tab and the stand-in's
# start-up line.
servers=""
start_server() {
  local fd=$1 key=$2
  shift 2
  local dir="$work/server$fd"
  mkdir -p "$dir"
  mkfifo "$dir/in"
  node tests/support/scripted.js "$@" <"$dir/in" >"$dir/out" &
  server_pids+=($!)
  eval "exec $fd>\"$dir/in\""
  for _ in $(seq 300); do
    if [ -s "$dir/out" ] && grep -q '}' "$dir/out"; then break; fi
    sleep 0.1
  done
  servers+="$key"$'\t'"$(head -n 1 "$dir/out")"$'\n'
}
start_server 7 "untrusted=test.corvendale.example;misnamed=app.corvendale.example" \
  --untrusted test.corvendale.example --misnamed app.corvendale.example
start_server 8 "untrusted=;misnamed="
start_server 9 "untrusted=test.corvendale.example;misnamed=" --untrusted test.corvendale.example
export CORVENDALE_SCRIPTED_SERVERS="$servers"

timeout 300 wineboot --init >/dev/null 2>&1
# The last argument is for the test of the command line's conversion to UTF-8. The report is
# read afterwards: tests that ran, none failed, and only the skips allowed under Wine.
report="$work/units.json"
timeout 900 wine build-windows/corvendale_tests.exe "$@" "--gtest_output=json:Z:${report//\//\\}" \
  '--corvendale-argument=café "𝄞"'
node tests/support/skips.js --run wine "$report"

# The command runs by itself: an invalid invocation answers its one line, ended by a line feed
# alone, with exit status 2.
status=0
timeout 60 wine build-windows/corvendale-auth.exe -h >"$work/line" || status=$?
printf '{"status":"invalid_arguments"}\n' | cmp -s - "$work/line" && [ "$status" = 2 ] || {
  echo "corvendale-auth.exe -h: exit status $status, output:" >&2
  od -c "$work/line" >&2
  exit 1
}

if [ "$suite" = yes ]; then
  bash tests/e2e/wine.sh build-windows
fi
