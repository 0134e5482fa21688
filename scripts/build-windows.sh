#!/usr/bin/env bash
# Cross-builds the Windows command and its unit tests with MinGW-w64: build-windows/
# corvendale-auth.exe and build-windows/corvendale_tests.exe. GoogleTest is built first from
# Debian's sources with the same compiler (never with the whole of /usr/include, which holds the
# build machine's C library).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=build-windows
jobs=$(nproc)
toolchain="$root/cmake/mingw-w64.cmake"

gtest_prefix="$root/$out/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$out/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$out/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$out/googletest-build" >/dev/null
fi

cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$out" -j "$jobs"
