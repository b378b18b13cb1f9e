-- Run under an address-space limit (tests/CMakeLists.txt) that a large
-- call's work memory exceeds: such a call returns no values and leaves the
-- image as it was, and the host lives on to render a call that fits.
local V = require "Velmora"
local vtest = require "vtest"

local failed = 0
local function check(cond, what)
  if not cond then
    failed = failed + 1
    print("FAIL " .. what)
  end
end

local function sketch(img, w, h, dotSize)
  return V.Sketch(img, w, h, dotSize, 30, 50, 20, 1, 0xFFFFFF, 1, 50, 50, 20, 10, 1, true)
end

-- { what, image, width, height, dotSize }: work of several hundred MB and
-- more, for a 16 MB image and for an empty one.
local cases = {
  { "1 x 4000000 image, the smallest dots", vtest.image(1, 4e6, 1), 1, 4e6, 3 },
  { "empty 0 x 2e9 image", nil, 0, 2e9, 12 },
}
for _, c in ipairs(cases) do
  local before = c[2] and vtest.hash(c[2])
  local n = select("#", sketch(c[2], c[3], c[4], c[5]))
  check(n == 0, c[1] .. ": no result (got " .. n .. ")")
  check(not before or vtest.hash(c[2]) == before, c[1] .. ": image untouched")
end
local img = vtest.image(64, 48, 2)
local before = vtest.hash(img)
check(select("#", sketch(img, 64, 48, 12)) == 1 and vtest.hash(img) ~= before,
  "a call that fits renders afterwards")

print(failed == 0 and "all passed" or failed .. " failed")
os.exit(failed == 0 and 0 or 1)
