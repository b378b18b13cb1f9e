// What the benchmarks that embed Lua share: bench/sets.lua's plain and
// shaded parameter sets and one Velmora.Sketch call through a state whose
// global Velmora holds the required module.
#ifndef VELMORA_LUA_HOST_CALLS_H
#define VELMORA_LUA_HOST_CALLS_H

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdint.h>

struct ParamSet {
  const char* name;
  double v[13];  // dotSize .. centerSampling
};
static const ParamSet kSets[] = {
    {"plain", {12, 30, 70, 20, 1, 0xFFFFFF, 0, 50, 50, 20, 10, 1, 0}},
    {"shaded", {12, 30, 70, 20, 3, 0xFFFFFF, 1, 50, 50, 20, 10, 1, 1}},
};

// True when the call returned a result.
static inline bool CallSketch(lua_State* L, uint32_t* pixels, int width, int height,
                              const ParamSet& s) {
  lua_getglobal(L, "Velmora");
  lua_getfield(L, -1, "Sketch");
  lua_pushlightuserdata(L, pixels);
  lua_pushnumber(L, width);
  lua_pushnumber(L, height);
  for (int i = 0; i < 12; ++i) lua_pushnumber(L, s.v[i]);
  lua_pushboolean(L, s.v[12] != 0);
  const bool ok = lua_pcall(L, 16, 1, 0) == 0 && !lua_isnil(L, -1);
  lua_settop(L, 0);
  return ok;
}

#endif
