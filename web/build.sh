#!/usr/bin/env bash
# Builds the playground: the core compiled to WebAssembly with emscripten,
# and the static page, into build-web/site (VELMORA_WEB_BUILD=DIR for
# another build folder). Serve it with `python3 web/serve.py`.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${VELMORA_WEB_BUILD:-build-web}
# emscripten's JS optimiser needs acorn, which Debian keeps in
# /usr/share/nodejs: on the search path whichever node runs it.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
# Two modules: with threads (pages with cross-origin isolation) and without.
emcmake cmake -S . -B "$out/threads" -DCMAKE_BUILD_TYPE=Release -DVELMORA_WEB_THREADS=ON >/dev/null
cmake --build "$out/threads" -j4
emcmake cmake -S . -B "$out/single" -DCMAKE_BUILD_TYPE=Release -DVELMORA_WEB_THREADS=OFF >/dev/null
cmake --build "$out/single" -j4

site=$out/site
rm -rf "$site"
mkdir -p "$site"
cp web/index.html web/style.css web/app.js web/png.js web/worker.js "$site/"
cp "$out/threads/web/velmora.js" "$out/threads/web/velmora.wasm" "$out/threads/web/velmora.worker.js" \
   "$out/single/web/velmora-single.js" "$out/single/web/velmora-single.wasm" "$site/"
cp docs/samples/chelsea.png "$site/sample.png"

# The controls' ranges and defaults come from the renderer's own option
# table.
if [ ! -x build/velmora ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target velmora -j4
fi
build/velmora --options-json >"$site/options.json"
echo "playground built in $site"
