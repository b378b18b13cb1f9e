-- The renderer against the Lua module: the same pixels and arguments must
-- give the same bytes. Lua writes a test picture as words, png_words makes
-- it a PNG, the renderer paints that PNG to PNG, png_words decodes the
-- result, and the module paints the same picture in memory through
-- Velmora.Sketch. Then frames of a clip made by ffmpeg go through
-- `velmora --raw` in a pipe between two ffmpeg runs, and each painted frame
-- must equal the module's render of the same frame.
--   lua5.1 lua_match.lua VELMORA PNG_WORDS WORKDIR   (LUA_CPATH: build dir;
--   FFMPEG: ffmpeg's path, the clip part is skipped when empty)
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

-- The words file png_words reads: width, height, then the words.
local function writeWords(path, img, w, h)
  local f = assert(io.open(path, "wb"))
  f:write(le32(w), le32(h))
  local parts = {}
  for i = 0, w * h - 1 do parts[#parts + 1] = le32(vtest.get(img, i)) end
  f:write(table.concat(parts))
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
  local inWords, inPng = dir .. "/in.words", dir .. "/in.png"
  local png, words = dir .. "/out.png", dir .. "/out.words"
  writeWords(inWords, img, W, H)
  run(("%q --encode %s %s"):format(pngWords, inWords, inPng))
  run(("%q %s %s %s 2>/dev/null"):format(velmora, inPng, png, c.cli))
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
-- A clip through ffmpeg, velmora --raw and ffmpeg again, frame by frame.
local ffmpeg = os.getenv("FFMPEG") or ""
if ffmpeg ~= "" then
  local FW, FH, FRAMES = 64, 48, 5
  local cli = "--dot-size 6 --seed 42 --jitter 80"
  local args = { 6, 80, 70, 10, 1, 0xFFFFFF, 1, 50, 50, 20, 10, 42, true }
  local ff = ("%q -v error -y"):format(ffmpeg)
  local clip, painted = dir .. "/clip.mkv", dir .. "/painted.mkv"
  run(("%s -f lavfi -i testsrc2=size=%dx%d:rate=10 -frames:v %d -c:v ffv1 -pix_fmt bgra %s")
      :format(ff, FW, FH, FRAMES, clip))
  run(("%s -i %s -f rawvideo -pix_fmt bgra - | %q --raw %dx%d - - %s 2>/dev/null | " ..
       "%s -f rawvideo -pix_fmt bgra -s %dx%d -i - -c:v ffv1 -pix_fmt bgra %s")
      :format(ff, clip, velmora, FW, FH, cli, ff, FW, FH, painted))
  local function frames(path)
    local raw = dir .. "/frames.raw"
    run(("%s -i %s -f rawvideo -pix_fmt bgra %s"):format(ff, path, raw))
    local f = assert(io.open(raw, "rb"))
    local data = f:read("*a")
    f:close()
    return data
  end
  local input, output = frames(clip), frames(painted)
  local frameBytes = FW * FH * 4
  local count = #output / frameBytes
  local bad = count ~= FRAMES and ("%d frames out of %d"):format(count, FRAMES) or nil
  for n = 0, FRAMES - 1 do
    if bad then break end
    local img = vtest.buffer(FW * FH)
    local base = n * frameBytes
    for i = 0, FW * FH - 1 do
      local a, b, c2, d = input:byte(base + 4 * i + 1, base + 4 * i + 4)
      vtest.set(img, i, a + 256 * (b + 256 * (c2 + 256 * d)))
    end
    assert(Velmora.Sketch(img, FW, FH, unpack(args)) ~= nil, "Sketch refused")
    for i = 0, FW * FH - 1 do
      local a, b, c2, d = output:byte(base + 4 * i + 1, base + 4 * i + 4)
      if a + 256 * (b + 256 * (c2 + 256 * d)) ~= vtest.get(img, i) then
        bad = ("frame %d pixel %d differs"):format(n + 1, i)
        break
      end
    end
  end
  if bad then
    failures = failures + 1
    print("FAIL clip through --raw: " .. bad)
  else
    print(("ok   clip through --raw: %d frames, each equal to the module's"):format(FRAMES))
  end
end
os.exit(failures == 0 and 0 or 1)
