-- The LOVE leg's results against the module under plain Lua 5.1: the same
-- source bytes through Velmora.Sketch and SketchRGBA in a full userdata.
--   lua5.1 tests/love/compare.lua OUT WIDTH HEIGHT
local V = require "Velmora"
local vtest = require "vtest"
local out, w, h = arg[1], tonumber(arg[2]), tonumber(arg[3])

local read = require("files").read

local source = read(out .. "/source.rgba")
assert(#source == w * h * 4, "source size")
local failed = 0
for i, set in ipairs(require "sets") do
  for _, entry in ipairs({ { "Sketch", "sketch" }, { "SketchRGBA", "rgba" } }) do
    local img = vtest.load(source)
    assert(select("#", V[entry[1]](img, w, h, unpack(set.args))) == 1)
    if vtest.dump(img) ~= read(out .. "/" .. entry[2] .. i .. ".rgba") then
      failed = failed + 1
      print(("FAIL %s set %d: LOVE and plain Lua differ"):format(entry[1], i))
    end
  end
end
print(("plain Lua: %d of %d LOVE results matched"):format(6 - failed, 6))
os.exit(failed == 0 and 0 or 1)
