-- Runs the playground's Lua call text through the real module, as a host
-- script would, on the pixels the page painted from, and compares the
-- result with the page's frame.
--   lua5.1 sketch_call.lua CALL.lua SOURCE.rgba RESULT.rgba WIDTH HEIGHT
-- The .rgba files hold the canvas's bytes (R, G, B, A per pixel).
local vtest = require "vtest"
local callFile, sourceFile, resultFile, width, height = ...
width, height = tonumber(width), tonumber(height)

local function read(path)
  local f = assert(io.open(path, "rb"))
  local s = f:read("*a")
  f:close()
  assert(#s == width * height * 4, path .. ": wrong size")
  return s
end

-- 0xAARRGGBB words, as a host's BGRA buffer holds them.
local function words(bytes)
  local buf = vtest.buffer(width * height)
  for i = 0, width * height - 1 do
    local r, g, b, a = bytes:byte(4 * i + 1, 4 * i + 4)
    vtest.set(buf, i, ((a * 256 + r) * 256 + g) * 256 + b)
  end
  return buf
end

local image = words(read(sourceFile))
local expected = words(read(resultFile))
local f = assert(io.open(callFile, "rb"))
local call = assert(loadstring(f:read("*a"), "playground call"))
f:close()
-- What a host gives its script: the buffer's address and its size.
setfenv(call, setmetatable({ image = vtest.light(image), width = width, height = height },
                           { __index = _G }))
call()
local got, want = vtest.hash(image), vtest.hash(expected)
if got ~= want then
  for i = 0, width * height - 1 do
    if vtest.get(image, i) ~= vtest.get(expected, i) then
      io.stderr:write(string.format("pixel %d (%d, %d): module %08x, page %08x\n", i,
        i % width, math.floor(i / width), vtest.get(image, i), vtest.get(expected, i)))
      break
    end
  end
  os.exit(1)
end
print("module matches the page: " .. got)
