-- Fixed work for whole-process timing: N repaints of one 1920x1080 image
-- with one of sketch_bench's parameter sets. Two builds side by side, e.g.
--   LUA_CPATH='old/?.so' OMP_NUM_THREADS=1 /usr/bin/time luajit bench/repaint.lua plain 150
--   LUA_CPATH='build/?.so' OMP_NUM_THREADS=1 /usr/bin/time luajit bench/repaint.lua plain 150
-- run in turn several times; compare the medians.
local ffi = require "ffi"
local Velmora = require "Velmora"

-- The sets beside this script, wherever it is run from.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local sets = require "sets"
local s = assert(sets[arg[1] or "plain"], "set: plain, shaded or bigdots")
local n = tonumber(arg[2]) or 100
local w, h = 1920, 1080
local pixels = ffi.new("uint32_t[?]", w * h)
for i = 0, w * h - 1 do pixels[i] = 0xFF000000 + (i * 2654435761) % 0x1000000 end
for _ = 1, n do
  assert(Velmora.Sketch(pixels, w, h, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9],
    s[10], s[11], s[12], s[13]) ~= nil)
end
