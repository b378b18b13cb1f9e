-- Velmora in LOVE, run headless by scripts/ci-love.sh:
--   love tests/love check OUT PICTURE CLI_DIR   Sketch through getPointer(),
--       SketchRGBA through getPointer() and getFFIPointer() on PICTURE for
--       three parameter sets; the RGBA results must equal the renderer's
--       PNGs CLI_DIR/set<i>.png; writes the source and every result to OUT
--       for the plain-Lua comparison; LOVE objects and io files refused.
--   love tests/love repaint OUT FRAMES [control]   a repaint loop at
--       640x480; writes the resident memory after the warm-up and at the
--       end to OUT/mem-repaint.txt (mem-control.txt: the same loop without
--       Sketch).
-- Any failure: message on stderr, exit status 1.
local ffi = require "ffi"
local Velmora = require "Velmora"

local SETS = {}
for i, set in ipairs(require "sets") do SETS[i] = set.args end

local failures = 0
local function check(ok, what)
  if not ok then
    failures = failures + 1
    io.stderr:write("FAIL " .. what .. "\n")
  end
end

local files = require "files"
local readFile, writeFile = files.read, files.write

local function decode(path)
  return love.image.newImageData(love.filesystem.newFileData(readFile(path), path))
end

local function results(...) return select("#", ...) end

local function check_mode(out, picture, cliDir)
  local source = decode(picture)
  local w, h = source:getDimensions()
  writeFile(out .. "/source.rgba", source:getString())
  for i, set in ipairs(SETS) do
    local a = source:clone()
    check(results(Velmora.Sketch(a:getPointer(), w, h, unpack(set))) == 1, "Sketch ran, set " .. i)
    writeFile(out .. "/sketch" .. i .. ".rgba", a:getString())

    local b = source:clone()
    check(results(Velmora.SketchRGBA(b:getPointer(), w, h, unpack(set))) == 1,
      "SketchRGBA ran, set " .. i)
    writeFile(out .. "/rgba" .. i .. ".rgba", b:getString())
    check(b:getString() == decode(cliDir .. "/set" .. i .. ".png"):getString(),
      "SketchRGBA equals the renderer, set " .. i)
    check(a:getString() ~= b:getString(), "Sketch and SketchRGBA differ on RGBA, set " .. i)

    -- getFFIPointer gives a pointer, which says nothing of the size: cast
    -- to an array reference of the image's bytes.
    local c = source:clone()
    local pixels = ffi.cast(ffi.typeof("uint8_t (&)[$]", c:getSize()), c:getFFIPointer())
    check(results(Velmora.SketchRGBA(c:getFFIPointer(), w, h, unpack(set))) == 0,
      "a bare getFFIPointer() is refused, set " .. i)
    check(results(Velmora.SketchRGBA(pixels, w, h, unpack(set))) == 1 and
      c:getString() == b:getString(), "getFFIPointer cast to an array renders the same, set " .. i)
  end

  -- LOVE objects and io files are never taken as pixels.
  local tiny = love.image.newImageData(2, 2)
  tiny:setPixel(0, 0, 1, 0.5, 0.25, 1)
  check(results(Velmora.Sketch(tiny, 2, 2, unpack(SETS[1]))) == 0, "ImageData object refused")
  check(results(Velmora.SketchRGBA(tiny, 1, 1, unpack(SETS[1]))) == 0,
    "ImageData object refused by SketchRGBA")
  local r, g = tiny:getPixel(0, 0)
  check(tiny:getWidth() == 2 and r == 1 and g > 0.49 and g < 0.51, "ImageData object intact")
  local f = io.tmpfile()
  check(results(Velmora.Sketch(f, 1, 2, unpack(SETS[1]))) == 0, "io file refused")
  check(f:write("ok") and f:seek("set") == 0 and f:read("*a") == "ok", "io file intact")
  f:close()
end

local function rssKiB()
  local f = io.open("/proc/self/statm")
  local resident = f:read("*a"):match("%d+%s+(%d+)")
  f:close()
  return tonumber(resident) * 4
end

local mode, args
local frame, frames, warm, source, work, image = 0

function love.load(argv)
  args = argv
  mode = args[1]
  if mode == "check" then
    check_mode(args[2], args[3], args[4])
    love.event.quit(failures == 0 and 0 or 1)
  elseif mode == "repaint" then
    frames = tonumber(args[3])
    source = love.image.newImageData(640, 480)
    source:mapPixel(function(x, y) return x / 639, y / 479, (x + y) % 256 / 255, 1 end)
    work = source:clone()
    image = love.graphics.newImage(work)
  else
    io.stderr:write("usage: love tests/love check|repaint ...\n")
    love.event.quit(2)
  end
end

function love.update()
  if mode ~= "repaint" then return end
  frame = frame + 1
  work:paste(source, 0, 0)
  if args[4] ~= "control" then
    local set = SETS[frame % 3 + 1]
    check(results(Velmora.SketchRGBA(work:getPointer(), 640, 480, unpack(set))) == 1,
      "frame " .. frame)
  end
  image:replacePixels(work)
  if frame == 50 or frame == frames then
    collectgarbage()
    collectgarbage()
    if frame == 50 then
      warm = rssKiB()
    else
      writeFile(args[2] .. "/mem-" .. (args[4] or "repaint") .. ".txt",
        ("%d %d\n"):format(warm, rssKiB()))
      love.event.quit(failures == 0 and 0 or 1)
    end
  end
end

function love.draw()
  if image then love.graphics.draw(image) end
end
