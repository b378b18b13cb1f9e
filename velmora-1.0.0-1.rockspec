-- Builds and installs the Velmora Lua module from a checkout:
--   luarocks --lua-version=5.1 make [--tree DIR]
-- CMake does the work; LuaRocks hands it its Lua headers and the folder
-- for C modules, and runs configure, build and install.
rockspec_format = "3.0"
package = "velmora"
version = "1.0.0-1"
-- `luarocks make` builds the checkout it runs in and downloads nothing.
source = {
  url = ".",
}
description = {
  license = "MIT",
  summary = "Repaints a 32-bit BGRA image in place as a field of round, optionally shaded dots",
  detailed = [[
    A native Lua 5.1 module: require "Velmora", then
    Velmora.Sketch(pixels, width, height, ...) rewrites the image the host
    passes. The same arguments and seed give the same bytes on every
    machine and thread count.
  ]],
}
dependencies = {
  "lua >= 5.1, < 5.2",
}
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    LUA_INCLUDE_DIR = "$(LUA_INCDIR)",
    VELMORA_LUA_CMOD_DIR = "$(LIBDIR)",
    VELMORA_BUILD_TESTS = "OFF",
    VELMORA_BUILD_EXAMPLES = "OFF",
  },
}
