#!/usr/bin/env bash
# Builds the command and the unit tests: build/ (release with debug info) and, with --sanitize,
# build-asan/ (AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVENDALE_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
fi
