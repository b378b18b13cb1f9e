-- Velmora in one Windows host layout (tests/windows/run-tests.sh), run from
-- the host's folder:
--   lua.exe layout_test.lua render     require, then every pinned render
--   lua.exe layout_test.lua stranger   another copy of Lua (.\lua51.dll) is
--       loaded too; Velmora is required, the script resets it (Velmora = {},
--       package.loaded.Velmora = nil) and requires it again: it must still
--       bind to the Lua doing the require, then every pinned render
--   lua.exe layout_test.lua refused    the host's Lua exports nothing:
--       require must fail with an error naming the module
local mode = arg[1]
if mode == "refused" then
  local ok, err = pcall(require, "Velmora")
  print("require: " .. tostring(ok) .. ", " .. tostring(err))
  os.exit((not ok and tostring(err):find("Velmora", 1, true)) and 0 or 1)
elseif mode == "stranger" then
  -- Only loaded: none of its code runs here.
  assert(package.loadlib(".\\lua51.dll", "luaopen_base"), "the other Lua did not load")
  assert(require("Velmora").Sketch)
  Velmora = {}
  package.loaded.Velmora = nil
else
  assert(mode == "render", "usage: layout_test.lua render|stranger|refused")
end
dofile("golden_test.lua")
