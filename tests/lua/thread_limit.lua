-- Renders a thumbnail and an image large enough for worker threads; prints
-- each result, its hash and the process's thread count (Linux) afterwards.
local V = require "Velmora"
local vtest = require "vtest"

local function threads()
  local f = io.open("/proc/self/status")
  if not f then return "?" end
  local n = f:read("*a"):match("Threads:%s*(%d+)")
  f:close()
  return n or "?"
end

for _, size in ipairs({ { 256, 256 }, { 1280, 800 } }) do
  local w, h = size[1], size[2]
  local img = vtest.image(w, h, 5)
  local r = V.Sketch(img, w, h, 10, 30, 70, 20, 1, 0xFFFFFF, 1, 50, 50, 20, 10, 3, false, "done")
  print(("%dx%d %s %s threads=%s"):format(w, h, tostring(r), vtest.hash(img), threads()))
end
