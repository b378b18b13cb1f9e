#!/usr/bin/env bash
# The README's host recipes, run verbatim from its text: each code block
# follows a line <!-- recipe: NAME -->.
#   readme_recipes.sh c BUILD        the C host (host.c, sketch.lua), built
#       with the README's dynamic and static link lines; its pixels must
#       equal sketch.lua's under lua5.1; the static host without -Wl,-E must
#       fail to load the module
#   readme_recipes.sh luajit BUILD   the LuaJIT FFI recipe
#   readme_recipes.sh love BUILD     the LOVE recipe in a game folder with the
#       sample photograph, under xvfb-run: its pixels must equal the
#       renderer's with the same parameters
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=$1
build=$(cd "${2:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$build" build

# The code block after <!-- recipe: NAME -->, without its fences.
recipe() {
  awk -v name="$1" '
    $0 == "<!-- recipe: " name " -->" { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$root/README.md"
}
need() { [ -s "$1" ] || { echo "FAIL: README recipe for $1 missing"; exit 1; }; }

case $mode in
c)
  recipe c-host > host.c && need host.c
  recipe c-host-script > sketch.lua && need sketch.lua
  recipe c-host-build > build.sh && need build.sh
  recipe c-host-static > static.sh && need static.sh
  # What the host must leave in out.bgra: its own image, painted by its
  # script under lua5.1 (the same fill as host.c's).
  LUA_CPATH="$build/?.so" lua5.1 -e '
    local vtest = require "vtest"
    image = vtest.buffer(640 * 480)
    for i = 0, 640 * 480 - 1 do vtest.set(image, i, 0xFF000000 + i % 256 * 0x010101) end
    width, height = 640, 480
    dofile("sketch.lua")
    io.open("want.bgra", "wb"):write(vtest.dump(image))' 
  bash -e build.sh
  cmp out.bgra want.bgra
  echo "C host (shared liblua5.1): the script's pixels"
  rm out.bgra
  bash -e static.sh && ./host sketch.lua && cmp out.bgra want.bgra
  echo "C host (static Lua, -Wl,-E): the script's pixels"
  sed 's/ -Wl,-E//' static.sh > unexported.sh
  bash -e unexported.sh
  if ./host sketch.lua 2> err.txt; then echo "FAIL: a static host without -Wl,-E loaded the module"; exit 1; fi
  grep -q "undefined symbol" err.txt
  echo "C host (static Lua, no -Wl,-E): require fails as the README says: $(head -c 120 err.txt)"
  ;;
luajit)
  recipe luajit > ffi.lua && need ffi.lua
  LUA_CPATH="build/?.so" luajit ffi.lua | grep -qx painted
  echo "LuaJIT recipe: painted"
  ;;
love)
  recipe love > main.lua && need main.lua
  cp "$build/Velmora.so" "$root/docs/samples/chelsea.png" . && mv chelsea.png photo.png
  "$build/velmora" photo.png want.png --dot-size 12 --jitter 30 --spacing 70 --color-jitter 20 \
    --blend over-color --background 0xffffff --shading --ambient 50 --diffuse 50 --specular 20 \
    --shininess 10 --seed 1 --point-sampling
  # The harness after the recipe's own text: compare once, then quit.
  cat >> main.lua <<'LUA'
function love.update()
  local want = love.image.newImageData("want.png")
  local same = want:getString() == data:getString() and want:getString() == other:getString()
  love.event.quit(same and 0 or 1)
end
LUA
  xvfb-run -a love . 2> >(grep -v "^ALSA\|^AL lib\|^Could not open device" >&2)
  echo "LOVE recipe: the renderer's pixels"
  ;;
*)
  echo "usage: readme_recipes.sh c|luajit|love [BUILD]"
  exit 2
  ;;
esac
