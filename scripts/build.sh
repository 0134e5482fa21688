#!/usr/bin/env bash
# Builds the command and the unit tests, with warnings as errors as everywhere in the project's
# scripts and CI: build/ (release with debug info); with --sanitize also build-asan/
# (AddressSanitizer and UndefinedBehaviorSanitizer); with --release also build-release/ (the
# Release configuration, as a packager builds it). With --command, build/'s command alone (what
# the demo runs).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
strict=(-DCORVENDALE_WERROR=ON -DCMAKE_REQUIRE_FIND_PACKAGE_GTest=ON)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" >/dev/null
if [ "${1:-}" = "--command" ]; then
  cmake --build build -j "$jobs" --target corvendale-auth
  exit 0
fi
cmake --build build -j "$jobs"
for option in "$@"; do
  case "$option" in
    --sanitize)
      cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVENDALE_SANITIZE=ON "${strict[@]}" >/dev/null
      cmake --build build-asan -j "$jobs"
      ;;
    --release)
      cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release "${strict[@]}" >/dev/null
      cmake --build build-release -j "$jobs"
      ;;
    *)
      echo "build.sh: unknown option $option (--command alone, or --sanitize and --release)" >&2
      exit 2
      ;;
  esac
done
