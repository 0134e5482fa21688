#!/usr/bin/env bash
# Runs one suite of whole-command tests for CTest as every such suite must run: inside a
# private session bus with its own Secret Service (scripts/with-keyring.sh), never the session
# the tests were started from, and with --isolated in a loopback-only network namespace where
# one can be made (e2e/isolated.sh). What it cannot run here it skips with exit status 77,
# CTest's "skipped", and says why.
# Usage: run-suite.sh [--isolated] [--packages] NODE ARGUMENTS...
#   --packages  the suite needs Node's packages (bash scripts/setup.sh) and Debian's Chromium
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
isolated=()
packages=no
while [ $# -gt 0 ]; do
  case "$1" in
    --isolated) isolated=(bash "$here/e2e/isolated.sh"); shift ;;
    --packages) packages=yes; shift ;;
    *) break ;;
  esac
done
command -v "$1" >/dev/null 2>&1 || skip "Node.js is not installed (bash scripts/setup.sh installs it)"
# Every suite checks the records it sees against docs/record.schema.json with ajv.
[ -d "$here/node_modules/ajv" ] || skip "Node's package ajv is not installed in tests/node_modules (bash scripts/setup.sh)"
if [ "$packages" = yes ]; then
  for p in oidc-provider playwright-core; do
    [ -d "$here/node_modules/$p" ] || skip "Node's package $p is not installed in tests/node_modules (bash scripts/setup.sh)"
  done
  [ -x /usr/bin/chromium ] || skip "Debian's chromium is not installed (bash scripts/setup.sh)"
fi
status=0
bash "$here/../scripts/with-keyring.sh" "${isolated[@]}" "$@" || status=$?
[ "$status" = 77 ] && skip "no Secret Service daemon to start privately (see the line above)"
exit "$status"
