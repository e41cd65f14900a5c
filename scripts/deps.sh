#!/bin/bash
# Installs what building and testing passcask needs, from Debian's packages.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libsqlite3-dev     # the store on Linux
  libgtest-dev       # the tests
  valgrind           # the tests: leaks and invalid accesses of the real tool
  clang-14 libclang-rt-14-dev  # the fuzz tests (libFuzzer)
  g++-mingw-w64-x86-64-posix  # the Windows build, cross-compiled
  wine wine64                 # running the Windows build's tests
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
