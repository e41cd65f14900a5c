#!/bin/bash
# Builds passcask twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite on each.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

build() {  # directory, then CMake options
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$jobs" >/dev/null
}

build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPASSCASK_SANITIZE=ON || exit 1
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

failed=0
echo "== sanitized build"
ctest --test-dir build-sanitize -j "$jobs" --output-on-failure || failed=1
echo "== plain build"
ctest --test-dir build -j "$jobs" --output-on-failure || failed=1
exit $failed
