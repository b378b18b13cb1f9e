#!/usr/bin/env bash
# LOVE leg: Velmora in a real game engine (LOVE 11, LuaJIT) under a virtual
# X display. tests/love/ renders a 1920x1080 picture (the sample photograph
# scaled by ffmpeg) through Sketch and SketchRGBA on ImageData:getPointer()
# and getFFIPointer() in three parameter sets: the RGBA results must equal
# the renderer's PNGs, and every result the module's under lua5.1 on the
# same bytes. Then a repaint loop of FRAMES frames, whose resident memory
# may grow no more than the same loop's without Sketch. The README's LOVE
# recipe runs too (tests/readme_recipes.sh love).
set -euo pipefail
cd "$(dirname "$0")/.."
FRAMES=${FRAMES:-400}

bash scripts/install-deps.sh love xvfb xauth
if [ ! -f build/Velmora.so ] || [ ! -f build/vtest.so ] || [ ! -x build/velmora ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON
  cmake --build build -j"$(nproc)"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export LUA_CPATH="$PWD/build/?.so" LUA_PATH="$PWD/tests/love/?.lua"
# LOVE prints audio and driver notes on a machine without them; its exit
# status and the test's own lines are what count.
love() { xvfb-run -a -s "-screen 0 1024x768x24" love "$@" 2> >(grep -v "^ALSA\|^AL lib\|^Could not open device" >&2); }

ffmpeg -loglevel error -y -i docs/samples/chelsea.png -vf scale=1920:1080 -pix_fmt rgb24 "$out/picture.png"
i=0
while read -r options; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  build/velmora "$out/picture.png" "$out/set$i.png" $options
done < <(lua5.1 -e 'for _, s in ipairs(require "sets") do print(s.cli) end')

love tests/love check "$out" "$out/picture.png" "$out"
echo "LOVE: Sketch and SketchRGBA ran; SketchRGBA equals the renderer in 3 sets"
LUA_PATH="$PWD/tests/love/?.lua" lua5.1 tests/love/compare.lua "$out" 1920 1080

love tests/love repaint "$out" "$FRAMES" control
love tests/love repaint "$out" "$FRAMES"
read -r c0 c1 < "$out/mem-control.txt"
read -r r0 r1 < "$out/mem-repaint.txt"
echo "repaint loop, $FRAMES frames at 640x480: resident KiB $r0 -> $r1 ($((r1 - r0))), without Sketch $c0 -> $c1 ($((c1 - c0)))"
# Allowance: the engine's own growth varies by a few pages between runs.
if [ $((r1 - r0)) -gt $((c1 - c0 + 512)) ]; then
  echo "FAIL: the repaint loop grew beyond the control run's growth"
  exit 1
fi

bash tests/readme_recipes.sh love build
echo "LOVE leg passed"
