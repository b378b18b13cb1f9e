-- Every pinned render gives exactly its recorded bytes through the module,
-- with the image passed as full userdata, light userdata and (LuaJIT) cdata.
local V = require "Velmora"
local vtest = require "vtest"
local golden = require "golden"

local ok, ffi = pcall(require, "ffi")
if not ok then ffi = nil end

local function unpack16(buf, c)
  local a = c.args
  return buf, c.width, c.height, a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
    a[11], a[12], a[13]
end

local cases = golden.read(assert(os.getenv("VELMORA_GOLDEN_FILE")))
assert(#cases > 20, "golden table missing")
local failed, checked = 0, 0
for _, c in ipairs(cases) do
  local w = c.width > 0 and math.floor(c.width) or 0
  local h = c.height > 0 and math.floor(c.height) or 0
  local forms = {}
  local img = vtest.image(w, h, c.imageSeed)
  forms.full = img
  local img2 = vtest.image(w, h, c.imageSeed)
  forms.light = vtest.light(img2)
  for form, buf in pairs(forms) do
    local r = V.Sketch(unpack16(buf, c))
    local target = form == "full" and img or img2
    local got = vtest.hash(target)
    checked = checked + 1
    if r ~= c.args[13] or got ~= c.hash then
      failed = failed + 1
      print(("FAIL %s (%s): hash %s want %s, result %s"):format(c.name, form, got, c.hash,
        tostring(r)))
    end
  end
  if ffi and w * h > 0 then
    local n = w * h
    local arr = ffi.new("uint32_t[?]", n)
    local src = vtest.image(w, h, c.imageSeed)
    for i = 0, n - 1 do arr[i] = vtest.get(src, i) end
    V.Sketch(unpack16(arr, c))
    local out = vtest.buffer(n)
    for i = 0, n - 1 do vtest.set(out, i, arr[i]) end
    checked = checked + 1
    if vtest.hash(out) ~= c.hash then
      failed = failed + 1
      print(("FAIL %s (cdata): hash %s want %s"):format(c.name, vtest.hash(out), c.hash))
    end
  end
end
print(("%d passed, %d failed"):format(checked - failed, failed))
os.exit(failed == 0 and 0 or 1)
