-- A LOVE game's first Sketch against its next ones: the module required
-- at the top, a 1920x1080 ImageData made in love.load, then one call per
-- frame on a fresh copy through SketchRGBA. Prints "first steady" in ms
-- (steady: the median of the next ten) and quits. Run by
-- bench/love_first_call.sh.
local Velmora = require "Velmora"

-- bench/sets.lua (LUA_PATH, set by the script)
local sets = require "sets"
local set, source
local times = {}

function love.load(arg)
  set = assert(sets[arg[1] or "shaded"], "set: plain, shaded or bigdots")
  source = love.image.newImageData(1920, 1080)
  source:mapPixel(function(x, y)
    return (x % 256) / 255, (y % 256) / 255, ((x + y) % 256) / 255, 1
  end)
end

function love.update()
  local image = source:clone()
  local w, h = image:getDimensions()
  local t = love.timer.getTime()
  assert(Velmora.SketchRGBA(image:getPointer(), w, h, unpack(set)) ~= nil)
  times[#times + 1] = (love.timer.getTime() - t) * 1000
  image:release()
  if #times == 11 then
    local steady = {unpack(times, 2)}
    table.sort(steady)
    print(string.format("%.4f %.4f", times[1], (steady[5] + steady[6]) / 2))
    love.event.quit()
  end
end
