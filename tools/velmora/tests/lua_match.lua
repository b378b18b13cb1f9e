-- The renderer against the Lua module: the same pixels and arguments must
-- give the same bytes. Lua writes a test picture as an uncompressed TGA,
-- the renderer paints it to PNG, png_words decodes that PNG, and the module
-- paints the same picture in memory through Velmora.Sketch.
--   lua5.1 lua_match.lua VELMORA PNG_WORDS WORKDIR   (LUA_CPATH: build dir)
local Velmora = require "Velmora"
local vtest = require "vtest"

local velmora, pngWords, dir = arg[1], arg[2], arg[3]
local W, H = 97, 61

-- Little-endian bytes of an unsigned 32-bit word.
local function le32(v)
  local b0 = v % 256; v = (v - b0) / 256
  local b1 = v % 256; v = (v - b1) / 256
  local b2 = v % 256; v = (v - b2) / 256
  return string.char(b0, b1, b2, v)
end

-- Uncompressed true-colour TGA, top row first; its pixel bytes are the
-- words' own bytes (B, G, R, A), minus A for 24 bits.
local function writeTga(path, img, bits)
  local f = assert(io.open(path, "wb"))
  f:write(string.char(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      W % 256, math.floor(W / 256), H % 256, math.floor(H / 256),
                      bits, bits == 32 and 0x28 or 0x20))
  for i = 0, W * H - 1 do
    local s = le32(vtest.get(img, i))
    f:write(bits == 32 and s or s:sub(1, 3))
  end
  f:close()
end

local function readWords(path)
  local f = assert(io.open(path, "rb"))
  local data = f:read("*a")
  f:close()
  local function word(i)
    local a, b, c, d = data:byte(4 * i + 1, 4 * i + 4)
    return a + 256 * (b + 256 * (c + 256 * d))
  end
  assert(word(0) == W and word(1) == H, "decoded size differs")
  return function(i) return word(i + 2) end
end

local function run(cmd)
  local status = os.execute(cmd)
  assert(status == 0 or status == true, "failed: " .. cmd)
end

-- Sketch arguments after the size, and the renderer options that mean them.
local cases = {
  { name = "defaults, opaque input", bits = 24, cli = "",
    args = { 8, 30, 70, 10, 1, 0xFFFFFF, 1, 50, 50, 20, 10, 1, true } },
  { name = "every option, alpha input", bits = 32,
    cli = "--dot-size 11 --jitter 120 --spacing 55.5 --color-jitter 40 --blend transparent " ..
          "--background '#203040' --no-shading --ambient 10 --diffuse 80 --specular 90 " ..
          "--shininess 3 --seed -77 --point-sampling --threads 3",
    args = { 11, 120, 55.5, 40, 0, 0x203040, 0, 10, 80, 90, 3, -77, false } },
  { name = "shaded over source, alpha input", bits = 32,
    cli = "--blend over-source --dot-size 5 --seed 9 --shininess 40 --specular 60",
    args = { 5, 30, 70, 10, 3, 0xFFFFFF, 1, 50, 50, 60, 40, 9, true } },
}

local failures = 0
for n, c in ipairs(cases) do
  local img = vtest.image(W, H, 1000 + n)
  if c.bits == 24 then
    for i = 0, W * H - 1 do
      vtest.set(img, i, vtest.get(img, i) % 0x1000000 + 0xFF000000)  -- opaque
    end
  end
  local tga, png, words = dir .. "/in.tga", dir .. "/out.png", dir .. "/out.words"
  writeTga(tga, img, c.bits)
  run(("%q %s %s %s >/dev/null"):format(velmora, tga, png, c.cli))
  run(("%q %s %s"):format(pngWords, png, words))

  assert(Velmora.Sketch(img, W, H, unpack(c.args)) ~= nil, "Sketch refused")
  local got = readWords(words)
  local diffs, first = 0, nil
  for i = 0, W * H - 1 do
    if got(i) ~= vtest.get(img, i) then
      diffs = diffs + 1
      first = first or ("pixel %d: renderer %08x, module %08x"):format(i, got(i), vtest.get(img, i))
    end
  end
  if diffs > 0 then
    failures = failures + 1
    print(("FAIL %s: %d pixels differ; first %s"):format(c.name, diffs, first))
  else
    print("ok   " .. c.name)
  end
end
os.exit(failures == 0 and 0 or 1)
