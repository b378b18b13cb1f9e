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
cp web/index.html web/style.css web/controls.js web/calls.js web/render.js web/images.js web/view.js web/app.js web/png.js web/worker.js web/manifest.webmanifest web/icon.svg "$site/"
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

# The named looks: the gallery's, as command-line words.
python3 - docs/gallery/looks.txt "$site/presets.json" <<'PY'
import json, shlex, sys
looks = []
for line in open(sys.argv[1], encoding="utf-8"):
    if line.strip() and not line.startswith("#"):
        name, opts, caption = line.rstrip("\n").split("|", 2)
        looks.append({"name": name, "caption": caption, "words": shlex.split(opts)})
json.dump(looks, open(sys.argv[2], "w", encoding="utf-8"), indent=1)
PY

# The app's icons: a colour ramp painted by the renderer itself.
python3 - "$out" <<'PY'
import struct, sys, zlib
for size in (192, 512):
    rows = b"".join(b"\0" + bytes(v for x in range(size) for v in
                    (40 + 200 * x // size, 90 + 120 * y // size, 200 - 150 * x // size))
                    for y in range(size))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    open(f"{sys.argv[1]}/ramp-{size}.png", "wb").write(png)
PY
build/velmora "$out/ramp-192.png" "$site/icon-192.png" --dot-size 24 --background '#f4f3f0' 2>/dev/null
build/velmora "$out/ramp-512.png" "$site/icon-512.png" --dot-size 64 --background '#f4f3f0' 2>/dev/null

# The offline copy: every file of the site, under a version that changes
# with any of them.
python3 - "$site" <<'PY'
import hashlib, json, os, sys
site = sys.argv[1]
names = sorted(f for f in os.listdir(site) if f != "sw.js")
digest = hashlib.sha256()
for n in names:
    digest.update(n.encode() + b"\0" + open(os.path.join(site, n), "rb").read())
sw = open("web/sw.js", encoding="utf-8").read()
sw = sw.replace('"@VERSION@"', json.dumps(digest.hexdigest()[:16])).replace('"@FILES@"', json.dumps(names))
open(os.path.join(site, "sw.js"), "w", encoding="utf-8").write(sw)
PY
echo "playground built in $site"
