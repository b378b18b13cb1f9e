#!/usr/bin/env bash
# Web leg: the playground built with emscripten from a clean folder and
# tested in headless Chromium against the golden table, the native module
# (lua5.1 + build/Velmora.so) and the native renderer (build/velmora).
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages, by the command each provides (a machine may already
# have node and npm from elsewhere; apt's npm would then conflict).
declare -A PROVIDES=([emcc]=emscripten [chromium]=chromium [node]=nodejs [npm]=npm [lua5.1]=lua5.1)
missing=()
for cmd in "${!PROVIDES[@]}"; do
  command -v "$cmd" >/dev/null || missing+=("${PROVIDES[$cmd]}")
done
dpkg -s node-acorn >/dev/null 2>&1 || missing+=(node-acorn)  # emscripten's JS optimiser
if ((${#missing[@]})); then bash scripts/install-deps.sh "${missing[@]}"; fi

# The native side the test compares with (the Linux leg's build folder).
if [ ! -f build/Velmora.so ] || [ ! -f build/vtest.so ] || [ ! -x build/velmora ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON
  cmake --build build -j"$(nproc)"
fi

# Debian's emscripten ships its system libraries prebuilt: no first-run
# library build, the whole WebAssembly build takes seconds.
rm -rf build-web
bash web/build.sh
(cd web && npm ci --no-audit --no-fund)
# A time limit turns a hung page or browser into a failure (the test takes
# two and a half to three and a half minutes on a busy machine).
timeout -k 10 900 node web/test/browser_test.js --site build-web/site --native build
