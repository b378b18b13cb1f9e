-- Velmora through a real interpreter: loading, results, normalisation and
-- the refusals that keep the host's memory safe.
local V = require "Velmora"
local vtest = require "vtest"

local passed, failed = 0, 0
local function check(cond, what)
  if cond then
    passed = passed + 1
  else
    failed = failed + 1
    print("FAIL " .. what)
  end
end

local W, H = 48, 32
local DEFAULTS = { 12, 30, 70, 20, 1, 0xFFFFFF, 1, 50, 50, 20, 10, 1, true }

-- Arguments 4..16 with some replaced: over = { [position] = value }.
local function args(over)
  local a = {}
  for i = 1, 13 do a[i] = DEFAULTS[i] end
  for k, v in pairs(over or {}) do a[k - 3] = v end
  return a
end

local function sketch(buf, w, h, a, n)
  n = n or 16
  local all = { buf, w, h }
  for i = 1, 13 do all[i + 3] = a[i] end
  return V.Sketch(unpack(all, 1, n))
end

-- Renders the test image with the given arguments; returns the hash, the
-- result count and the first result.
local function render(over, n, w, h)
  local img = vtest.image(w or W, h or H, 3)
  local r = { sketch(img, w or W, h or H, args(over), n) }
  return vtest.hash(img), select("#", unpack(r)), r[1]
end

-- Loading ------------------------------------------------------------------
check(type(V) == "table" and type(V.Sketch) == "function", "module table")
check(type(V.SketchRGBA) == "function", "SketchRGBA in the module table")
check(rawget(_G, "Velmora") == V, "global Velmora table")
check(require "Velmora" == V, "second require gives the same table")

-- Results --------------------------------------------------------------------
do
  local _, n, r = render({ [16] = true })
  check(n == 1 and r == true, "sixteen arguments, true -> true")
  _, n, r = render({ [16] = false })
  check(n == 1 and r == false, "sixteen arguments, false -> false")
  local h15, n15, r15 = render({ [15] = 42 }, 15)
  local hfalse = render({ [15] = 42, [16] = false })
  check(n15 == 1 and r15 == 42, "fifteen arguments -> the seed as passed")
  check(h15 == hfalse, "missing centerSampling reads as false")
  local n0 = select("#", V.Sketch())
  check(n0 == 1 and V.Sketch() == nil, "no arguments -> nil, no crash")
end

-- Normalisation: these pairs must render the same bytes -----------------------
local same = {
  { "dotSize 0 as 3", { [4] = 0 }, { [4] = 3 } },
  { "dotSize -9 as 3", { [4] = -9 }, { [4] = 3 } },
  { "dotSize 12.9 as 12", { [4] = 12.9 }, { [4] = 12 } },
  { "dotSize '12' as 12", { [4] = "12" }, { [4] = 12 } },
  { "spacing 20 as 50", { [6] = 20 }, { [6] = 50 } },
  { "spacing 150 as 100", { [6] = 150 }, { [6] = 100 } },
  { "spacing NaN as 50", { [6] = 0 / 0 }, { [6] = 50 } },
  { "ambient -10 as 0", { [11] = -10, [10] = 1 }, { [11] = 0, [10] = 1 } },
  { "shininess -1 as 0", { [14] = -1, [10] = 1 }, { [14] = 0, [10] = 1 } },
  { "shading 2 as off", { [10] = 2 }, { [10] = 0 } },
  { "blendMode -1 as 0", { [8] = -1 }, { [8] = 0 } },
  { "blendMode 3.7 as 3", { [8] = 3.7 }, { [8] = 3 } },
  { "seed 1e12 saturates", { [15] = 1e12 }, { [15] = 2147483647 } },
  { "seed NaN as 0", { [15] = 0 / 0 }, { [15] = 0 } },
  { "colorJitter 'x' as 0", { [7] = "x" }, { [7] = 0 } },
  { "centerSampling 0 as true", { [16] = 0 }, { [16] = true } },
}
for _, c in ipairs(same) do
  check(render(c[2]) == render(c[3]), c[1])
end
check(render({ [6] = 60 }) ~= render({ [6] = 70 }), "spacing changes the picture")

-- Refusals: no result and not a byte changed ----------------------------------
local function refused(name, buf, w, h, over, target)
  target = target or buf
  local before = vtest.hash(target)
  local n = select("#", sketch(buf, w, h, args(over)))
  check(n == 0, name .. ": no result")
  check(vtest.hash(target) == before, name .. ": image untouched")
end

local img = vtest.image(W, H, 1)
refused("negative width", img, -W, H, nil)
refused("negative height", img, W, -H, nil)
refused("negative width, zero height", img, -5, 0, nil)
refused("width beyond int32", img, 1e300, 1, nil)
refused("size overflows", img, 65536, 65536, nil)
refused("full userdata too small", img, W, H + 1, nil)
for name, bad in pairs({ ["nil"] = false, number = 12345, string = "pixels", boolean = true,
                         table = {}, ["function"] = print, thread = coroutine.create(function() end) }) do
  if name == "nil" then bad = nil end
  refused("image argument of type " .. name, bad, W, H, nil, img)
end
refused("null light userdata", vtest.null(), W, H, nil, img)
do
  -- Empty images need no memory: any first argument completes.
  local n = select("#", sketch(nil, 0, 10, args()))
  check(n == 1, "empty image with nil completes")
  -- The lattice of a 0 x 2e9 image has hundreds of millions of cells; none
  -- can touch a pixel, so the call returns at once without filling them:
  -- one result, or none in a 32-bit process that cannot allocate them.
  n = select("#", sketch(nil, 0, 2e9, args()))
  check(n == 1 or n == 0, "empty image with a huge other side returns")
end

-- Out-of-range numbers are handled, never undefined ----------------------------
do
  local weird = { 0 / 0, 1 / 0, -1 / 0, 1e300, -1e300, 2 ^ 31, -2 ^ 31 - 1, 0.5, -0.5 }
  for pos = 4, 15 do
    for _, v in ipairs(weird) do
      local b = vtest.buffer(W * H + 2)
      vtest.fill(b, 0xA5A5A5A5)
      local light = vtest.light(b, 1)
      sketch(light, W, H, args({ [pos] = v }))
      if vtest.get(b, 0) ~= 0xA5A5A5A5 or vtest.get(b, W * H + 1) ~= 0xA5A5A5A5 then
        check(false, ("argument %d = %s wrote outside the image"):format(pos, tostring(v)))
      end
    end
  end
  check(true, "extreme values stay inside the image")
  -- Huge colour jitter and lighting clamp instead of wrapping.
  local bright = render({ [7] = 1e9, [10] = 1, [11] = 1e9, [12] = 1e9, [13] = 1e9 })
  check(type(bright) == "string", "huge lighting renders")
end

-- Image forms: full and light userdata give the same bytes ----------------------
do
  local a = vtest.image(W, H, 9)
  local b = vtest.image(W, H, 9)
  sketch(a, W, H, args())
  sketch(vtest.light(b), W, H, args())
  check(vtest.hash(a) == vtest.hash(b), "full and light userdata agree")
end

-- SketchRGBA: Sketch on the R/B-swapped image, swapped back -------------------
do
  local sets = {
    {}, { [8] = 3, [10] = 1 }, { [8] = 0, [9] = 0x123456 }, { [8] = 2, [9] = 0x7F00FF00 },
    { [8] = 1, [9] = 0x0000FF, [16] = false }, { [4] = 40, [8] = 4, [10] = 1, [13] = 80 },
  }
  for i, over in ipairs(sets) do
    local want = vtest.image(W, H, 20 + i)
    vtest.swap(want)
    local r1 = { sketch(want, W, H, args(over)) }
    vtest.swap(want)
    local got = vtest.image(W, H, 20 + i)
    local all = { got, W, H }
    for k, v in ipairs(args(over)) do all[k + 3] = v end
    local r2 = { V.SketchRGBA(unpack(all, 1, 16)) }
    check(#r2 == #r1 and r2[1] == r1[1] and vtest.hash(got) == vtest.hash(want),
      "SketchRGBA equals Sketch on the swapped image, set " .. i)
  end
  -- The same refusals and results.
  check(select("#", V.SketchRGBA(vtest.image(W, H, 1), W, H + 1, unpack(args()))) == 0,
    "SketchRGBA refuses a short userdata")
  check(select("#", V.SketchRGBA()) == 1 and V.SketchRGBA() == nil, "SketchRGBA() -> nil")
end

-- Host objects: a library's userdata is never taken as pixels -----------------
do
  -- An io file: refused, and still a working file afterwards.
  local f = io.tmpfile()
  check(select("#", sketch(f, 1, 2, args())) == 0, "io file refused as pixels")
  check(select("#", V.SketchRGBA(f, 1, 1, unpack(args()))) == 0, "io file refused by SketchRGBA")
  check(f:write("still a file") and f:seek("set") == 0 and f:read("*a") == "still a file",
    "io file intact after the refused call")
  f:close()
  check(select("#", sketch(io.stdout, 1, 1, args())) == 0, "io.stdout refused as pixels")
  -- A host's own pixel type, registered by name or not, is still pixels.
  local want = render()
  local own = vtest.image(W, H, 3)
  debug.setmetatable(own, { __index = { kind = "pixels" } })
  check(select("#", sketch(own, W, H, args())) == 1 and vtest.hash(own) == want,
    "userdata with a host's metatable renders")
  local named = vtest.image(W, H, 3)
  local mt = { __index = {}, typeOf = print }
  debug.getregistry()["HostPixels"] = mt
  debug.setmetatable(named, mt)
  check(select("#", sketch(named, W, H, args())) == 1 and vtest.hash(named) == want,
    "userdata with a registered host metatable renders")
  -- With LOVE loaded, a userdata whose metatable has its C method typeOf is
  -- one of its objects (the real engine: tests/love).
  package.loaded.love = {}
  local before = vtest.hash(named)
  check(select("#", sketch(named, W, H, args())) == 0 and vtest.hash(named) == before,
    "LOVE-style object refused while love is loaded")
  mt.typeOf = function() end
  check(select("#", sketch(named, W, H, args())) == 1,
    "a Lua typeOf is not LOVE's: renders")
  package.loaded.love = nil
  debug.getregistry()["HostPixels"] = nil
end

-- LuaJIT cdata: objects and references measured, pointers refused ------------
if jit then
  local ffi = require "ffi"
  local n = W * H
  local want = render()
  local base = ffi.new("uint32_t[?]", n)
  local holder = ffi.new(ffi.typeof("struct { uint32_t px[$]; }", n))
  local function load(mem, words)
    ffi.copy(mem, ffi.cast("void *", vtest.image(W, H, 3)), (words or n) * 4)
  end
  local function hash(mem, words)
    local out = vtest.buffer(words or n)
    ffi.copy(ffi.cast("void *", out), mem, (words or n) * 4)
    return vtest.hash(out)
  end
  -- { what, argument, the memory it addresses (nil: none to check), renders,
  --   image size (default W x H) }
  local cases = {
    { "VLA", ffi.new("uint32_t[?]", n), true },
    { "fixed array", ffi.new(ffi.typeof("uint32_t[$]", n)), true },
    { "byte array", ffi.new("uint8_t[?]", n * 4), true },
    { "struct", ffi.new(ffi.typeof("struct { uint32_t px[$]; }", n)), true },
    { "VLS struct", ffi.new("struct { uint32_t px[?]; }", n), true },
    { "VLA one word short", ffi.new("uint32_t[?]", n - 1), false },
    { "struct one word short", ffi.new(ffi.typeof("struct { uint32_t px[$]; }", n - 1)), false },
    { "uint32_t pointer", ffi.cast("uint32_t *", base), false, base },
    { "void pointer", ffi.cast("void *", base), false, base },
    { "const pointer", ffi.cast("const uint32_t *", base), false, base },
    { "pointer to an array", ffi.cast(ffi.typeof("uint8_t (*)[$]", n * 4), base), false, base },
    { "NULL pointer", ffi.cast("void *", nil), false },
    { "array cast from a pointer", ffi.cast(ffi.typeof("uint32_t (&)[$]", n), base), true },
    { "array field of a struct", holder.px, true },
    { "short array cast from a pointer", ffi.cast(ffi.typeof("uint32_t (&)[$]", n - 1), base), false, base },
    { "reference to a pointer", ffi.cast("uint32_t *&", ffi.new("uint32_t *[1]", base)), false, base },
    { "scalar", ffi.new("uint64_t", 0), false },
    -- A pointer's own 8 bytes hold no pixels, even when the image fits in them.
    { "pointer, 2x1 image", ffi.cast("uint32_t *", base), false, base, { 2, 1 } },
    { "pointer, 1x1 image", ffi.cast("void *", base), false, base, { 1, 1 } },
    { "array, 1x1 image", ffi.new("uint32_t[1]"), true, nil, { 1, 1 } },
  }
  for _, c in ipairs(cases) do
    local what, arg, renders, mem = c[1], c[2], c[3], c[4]
    local w, h = W, H
    if c[5] then w, h = c[5][1], c[5][2] end
    if renders then mem = arg end
    if mem then load(mem, c[5] and w * h) end
    local before = mem and hash(mem, c[5] and w * h)
    local count = select("#", sketch(arg, w, h, args()))
    if renders and c[5] then
      check(count == 1, "cdata " .. what .. " renders")
    elseif renders then
      check(count == 1 and hash(mem) == want, "cdata " .. what .. " renders like a full userdata")
    else
      check(count == 0, "cdata " .. what .. ": no result")
      check(not mem or hash(mem, c[5] and w * h) == before, "cdata " .. what .. ": memory untouched")
    end
  end
  -- Without package.loaded.ffi (a sandbox may hide it) nothing can measure a
  -- cdata: refused. (Loading ffi again would reset every live cdata's type.)
  local loaded = package.loaded.ffi
  package.loaded.ffi = nil
  local arr = ffi.new("uint32_t[?]", n)
  check(select("#", sketch(arr, W, H, args())) == 0, "cdata without package.loaded.ffi: refused")
  package.loaded.ffi = loaded
end

-- A hostile environment: package.loaded and the registry raise on a missing
-- key (a strict or autoloading module table), and the globals have no pcall
-- and raise too. A call looks nothing up through them: no raise, no script
-- code run, the same results as in a plain state.
do
  local hits = 0
  local function strict(_, k)
    hits = hits + 1
    error("no module " .. tostring(k))
  end
  local want = render()
  local file = io.tmpfile()
  local own, ownRGBA = vtest.image(W, H, 3), vtest.image(W, H, 3)
  debug.setmetatable(own, { __index = {} })
  debug.setmetatable(ownRGBA, { __index = {} })
  local ffi = jit and require "ffi"
  local arr = jit and ffi.new("uint32_t[?]", W * H)
  if arr then ffi.copy(arr, ffi.cast("void *", vtest.image(W, H, 3)), W * H * 4) end
  local pcall, setmetatable, rawset = pcall, setmetatable, rawset
  local loaded, registry, globals = package.loaded, debug.getregistry(), _G
  setmetatable(loaded, { __index = strict })
  setmetatable(registry, { __index = strict })
  local savedPcall = pcall
  rawset(globals, "pcall", nil)
  setmetatable(globals, { __index = strict })
  local results = {}
  local function count(name, f, img)
    local ok, n = pcall(function() return select("#", f(img, W, H, unpack(args()))) end)
    results[#results + 1] = { name, ok, n }
  end
  count("Sketch, host metatable", V.Sketch, own)
  local ownHash = vtest.hash(own)
  count("SketchRGBA, host metatable", V.SketchRGBA, ownRGBA)
  count("io file", V.Sketch, file)
  if arr then
    count("cdata array", V.Sketch, arr)
    rawset(loaded, "ffi", nil)
    count("cdata without package.loaded.ffi", V.Sketch, ffi.new("uint32_t[?]", W * H))
    rawset(loaded, "ffi", ffi)
  end
  setmetatable(globals, nil)
  rawset(globals, "pcall", savedPcall)
  setmetatable(registry, nil)
  setmetatable(loaded, nil)
  file:close()
  local expect = { 1, 1, 0, 1, 0 }
  for i, r in ipairs(results) do
    check(r[2] and r[3] == expect[i], ("hostile tables: %s gives %d result(s), no error (got %s)")
      :format(r[1], expect[i], tostring(r[3])))
  end
  check(ownHash == want, "hostile tables: the host's userdata renders the usual bytes")
  if arr then
    local out = vtest.buffer(W * H)
    ffi.copy(ffi.cast("void *", out), arr, W * H * 4)
    check(vtest.hash(out) == want, "hostile tables: the cdata renders the usual bytes")
  end
  check(hits == 0, "hostile tables: no __index ran (" .. hits .. " did)")
end

print(("%d passed, %d failed"):format(passed, failed))
os.exit(failed == 0 and 0 or 1)
