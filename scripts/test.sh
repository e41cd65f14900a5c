#!/bin/bash
# Builds passcask twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite on each. The
# plain build also cross-builds passcask.exe and runs the end-to-end tests
# on it under Wine; the sanitizers have no part in that.
# Before both, the fuzz targets (clang, libFuzzer) run for a bounded time
# each, their kept inputs first.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

build() {  # directory, then CMake options
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$jobs" >/dev/null
}

build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DPASSCASK_FUZZ=ON -DBUILD_TESTING=OFF || exit 1
build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPASSCASK_SANITIZE=ON -DPASSCASK_WINE_TESTS=OFF || exit 1
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

failed=0
echo "== fuzz targets, for a bounded time"
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure || failed=1
echo "== sanitized build"
ctest --test-dir build-sanitize -j "$jobs" --output-on-failure || failed=1
echo "== plain build"
ctest --test-dir build -j "$jobs" --output-on-failure || failed=1
exit $failed
