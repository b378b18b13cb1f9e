-- Paints a generated image with Velmora under LuaJIT and writes it as a PAM
-- file (RGB with alpha; no image library needed).
--   LUA_CPATH='build/?.so' luajit examples/ffi_sketch.lua out.pam [width height]
local ffi = require "ffi"
local Velmora = require "Velmora"

local out = arg[1] or "sketch.pam"
local width = tonumber(arg[2]) or 640
local height = tonumber(arg[3]) or 400

-- An array cdata, measured by the module (a pointer cdata would be
-- refused: it does not say how large the image behind it is).
local pixels = ffi.new("uint32_t[?]", width * height)
for y = 0, height - 1 do
  for x = 0, width - 1 do
    local r = math.floor(255 * x / (width - 1))
    local g = math.floor(255 * y / (height - 1))
    local b = math.floor(128 + 127 * math.sin((x + y) / 40))
    pixels[y * width + x] = 0xFF000000 + r * 65536 + g * 256 + b
  end
end

local done = Velmora.Sketch(pixels, width, height,
  12,        -- dotSize: dot diameter in pixels
  30,        -- jitter: point displacement, percent of the pitch
  70,        -- spacing: pitch, percent of dotSize (50..100)
  20,        -- colorJitter: random colour offset per dot, in levels
  1,         -- blendMode: 1 over backColor, 3 over the source, else transparency
  0xFFFFFF,  -- backColor
  1,         -- shading: 1 shades dots as spheres
  50, 50, 20,-- ambient, diffuse, specular (percent)
  10,        -- shininess
  1,         -- seed
  true)      -- centerSampling
assert(done ~= nil, "Sketch ran out of memory")

local f = assert(io.open(out, "wb"))
f:write(("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n")
  :format(width, height))
local row = ffi.new("uint8_t[?]", width * 4)
for y = 0, height - 1 do
  for x = 0, width - 1 do
    local p = pixels[y * width + x]
    row[x * 4] = bit.band(bit.rshift(p, 16), 0xFF)
    row[x * 4 + 1] = bit.band(bit.rshift(p, 8), 0xFF)
    row[x * 4 + 2] = bit.band(p, 0xFF)
    row[x * 4 + 3] = bit.rshift(p, 24)
  end
  f:write(ffi.string(row, width * 4))
end
f:close()
print("wrote " .. out)
