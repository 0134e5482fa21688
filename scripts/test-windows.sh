#!/usr/bin/env bash
# Cross-builds the Windows command and runs its unit tests under Wine, in a throwaway Wine
# prefix that is removed afterwards. Tests that need access lists as Windows keeps them are
# skipped under Wine (see "Windows build" in the README).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh

prefix=$(mktemp -d)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

timeout 300 wineboot --init >/dev/null 2>&1
timeout 900 wine build-windows/corvendale_tests.exe
