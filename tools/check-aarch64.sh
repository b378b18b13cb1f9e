#!/usr/bin/env bash
# Compile-and-link check for a processor without x86 vector units: the core
# and the Lua module cross-built for 64-bit Arm Linux (g++-aarch64-linux-gnu),
# where only the scalar pixel kernel exists. The command-line renderer is left
# out: its image codecs would need Debian's arm64 development packages.
# Nothing is run. Output in build-aarch64/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh g++-aarch64-linux-gnu >/dev/null
# Debian's luaconf.h includes a header from the build machine's multiarch
# folder; the target's own one names its triplet.
lua=build-aarch64/lua-headers
mkdir -p $lua
cp /usr/include/lua5.1/*.h $lua/
printf '#define DEB_HOST_MULTIARCH "aarch64-linux-gnu"\n' >$lua/lua5.1-deb-multiarch.h
cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_BUILD_BENCH=OFF \
  -DVELMORA_WERROR=ON -DLUA_INCLUDE_DIR="$PWD/$lua" >/dev/null
cmake --build build-aarch64 -j"$(nproc)" --target velmora_core Velmora >build-aarch64/build.log 2>&1 ||
  { tail -40 build-aarch64/build.log; exit 1; }
grep -qx 'VELMORA_DOT_VARIANT_ANY_CPU(scalar)' build-aarch64/velmora_core_variants/dot_variants.inc
[ "$(grep -c VELMORA_DOT_VARIANT build-aarch64/velmora_core_variants/dot_variants.inc)" = 1 ]
readelf -h build-aarch64/Velmora.so | grep -q AArch64
echo "aarch64: core and module built with the scalar kernel alone"
