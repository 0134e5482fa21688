#!/usr/bin/env bash
# Everything a fresh machine needs, then every test: the normal build, the sanitizer build and
# the Release build, inside a private session bus with its own Secret Service; the fuzz targets;
# the Windows build under Wine; and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --sanitize --release
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# The Release build's own tests: what the optimiser may change is inside the command, so the
# unit tests and the command's script tests; the whole-command suites ran above.
bash scripts/with-keyring.sh ctest --test-dir build-release --output-on-failure -j "$(nproc)" \
  -E '^(e2e_|reliability_)'
# The fuzz targets, each for a bounded time from its seed corpus.
bash scripts/fuzz.sh
# The Windows build, cross-compiled, and its unit tests and the black-box suite under Wine, in a
# clean environment like that of the workflow's fresh container: only PATH and HOME, so that
# what passes here passes there (the script sets its own locale).
env -i PATH="$PATH" HOME="$HOME" bash scripts/test-windows.sh
# The Debian package and the Windows zip, each checked as a user meets it.
bash scripts/package.sh
