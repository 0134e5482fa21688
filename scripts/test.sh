#!/usr/bin/env bash
# Everything a fresh machine needs, then every test: the normal build and the sanitizer build,
# inside a private session bus with its own Secret Service, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --sanitize
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# The fuzz targets, each for a bounded time from its seed corpus.
bash scripts/fuzz.sh
# The Windows build, cross-compiled, and its unit tests under Wine.
bash scripts/test-windows.sh
