#!/usr/bin/env bash
# Cross-builds the Windows command and its unit tests with MinGW-w64: build-windows/
# corvendale-auth.exe and build-windows/corvendale_tests.exe. With --release, the command
# alone, optimised, for the Windows zip: build-windows-release/corvendale-auth.exe.
# GoogleTest is built first from Debian's sources with the same compiler (never with the whole of
# /usr/include, which holds the build machine's C library).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
toolchain="$root/cmake/mingw-w64.cmake"
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVENDALE_WERROR=ON)

if [ "${1:-}" = "--release" ]; then
  cmake -S . -B build-windows-release "${common[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-windows-release -j "$jobs"
  exit 0
fi

out=build-windows
gtest_prefix="$root/$out/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$out/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$out/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$out/googletest-build" >/dev/null
fi
cmake -S . -B "$out" "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_REQUIRE_FIND_PACKAGE_GTest=ON -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$out" -j "$jobs"
