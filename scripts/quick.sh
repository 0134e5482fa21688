#!/usr/bin/env bash
# The quick loop for a change, in about a minute: the incremental build of build/ (the command
# and the unit tests, warnings as errors), then on a private Secret Service the unit tests and
# the script tests, all but those labelled slow, and the black-box suite against the scripted
# platform (e2e_blackbox). It says what it left out; the whole test command, scripts/test.sh,
# runs everything. Arguments go to ctest (-R Records, for one suite).
#   bash scripts/quick.sh [CTEST-ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
slow=$(ctest --test-dir build -N -L slow | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd ' ' -)
status=0
bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j "$(nproc)" \
  -LE slow -E '^(e2e_interop|reliability_.*)$' "$@" || status=$?
echo "quick.sh: left out: the slow unit tests (${slow:-none}), e2e_interop, the reliability" \
     "suites, build-asan/, build-release/, the fuzz targets, the Windows build under Wine and the" \
     "packages; bash scripts/test.sh runs them all" >&2
exit "$status"
