#!/usr/bin/env bash
# Installs the Debian packages Velmora builds and tests with. Idempotent:
# skips apt entirely when everything is already there.
#   bash scripts/install-deps.sh              the build's packages
#   bash scripts/install-deps.sh PACKAGE...   those packages instead (the test
#                                           legs' own, e.g. the cross compiler)
set -euo pipefail
PACKAGES=(
  g++ cmake make pkg-config
  liblua5.1-0-dev lua5.1 luajit libluajit-5.1-dev
  libgtest-dev libbenchmark-dev
  libpng-dev zlib1g-dev libjpeg-dev libturbojpeg0-dev libwebp-dev libtiff-dev libexif-dev ffmpeg
  luarocks python3
  clang libclang-rt-14-dev
)
if (($#)); then PACKAGES=("$@"); fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi
