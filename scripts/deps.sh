#!/bin/bash
# Installs what building and testing passcask needs, from Debian's packages.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libsqlite3-dev     # the store on Linux
  libgtest-dev       # the tests
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
