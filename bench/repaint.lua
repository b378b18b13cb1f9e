-- Fixed work for whole-process timing: N repaints of one 1920x1080 image
-- with one of sketch_bench's parameter sets. Two builds side by side, e.g.
--   LUA_CPATH='old/?.so' OMP_NUM_THREADS=1 /usr/bin/time luajit bench/repaint.lua plain 150
--   LUA_CPATH='build/?.so' OMP_NUM_THREADS=1 /usr/bin/time luajit bench/repaint.lua plain 150
-- run in turn several times; compare the medians.
local ffi = require "ffi"
local Velmora = require "Velmora"

-- dotSize .. centerSampling, in argument order (bench/sketch_bench.cpp)
local sets = {
  plain = {12, 30, 70, 20, 1, 0xFFFFFF, 0, 50, 50, 20, 10, 1, false},
  shaded = {12, 30, 70, 20, 3, 0xFFFFFF, 1, 50, 50, 20, 10, 1, true},
  bigdots = {40, 50, 60, 10, 0, 0, 1, 40, 60, 30, 20, 5, false},
}
local s = assert(sets[arg[1] or "plain"], "set: plain, shaded or bigdots")
local n = tonumber(arg[2]) or 100
local w, h = 1920, 1080
local pixels = ffi.new("uint32_t[?]", w * h)
for i = 0, w * h - 1 do pixels[i] = 0xFF000000 + (i * 2654435761) % 0x1000000 end
for _ = 1, n do
  assert(Velmora.Sketch(pixels, w, h, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9],
    s[10], s[11], s[12], s[13]) ~= nil)
end
