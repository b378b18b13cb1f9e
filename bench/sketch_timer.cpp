// Times Velmora.Sketch the way a Windows host calls it: Lua 5.1 embedded
// (lua51.dll), the module required from the current folder, the parameter
// sets of sets.lua (beside it) on a 1920x1080 and a 3840x2160 test image.
//   sketch_timer CALLS
// One line per set and size: "set size fastest-ms hash", the fastest of
// CALLS calls, each on a fresh copy of the image (the copy is not timed),
// and the FNV hash of the result. Threads as a host gets them
// (OMP_NUM_THREADS). bench/wine_bench.sh runs it for 32 and 64 bits.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "test_image.h"

namespace {

struct Size {
  const char* name;
  int w, h;
};

// Sketch on img with the set on the stack top (13 numbers and a boolean,
// dotSize .. centerSampling); the time of the call alone, or -1 on failure.
double TimedSketch(lua_State* L, std::vector<uint32_t>* img, const Size& s) {
  const int set = lua_gettop(L);
  lua_getglobal(L, "Velmora");
  lua_getfield(L, -1, "Sketch");
  lua_pushlightuserdata(L, img->data());
  lua_pushnumber(L, s.w);
  lua_pushnumber(L, s.h);
  for (int i = 1; i <= 13; ++i) lua_rawgeti(L, set, i);
  const auto t0 = std::chrono::steady_clock::now();
  const int failed = lua_pcall(L, 16, 1, 0);
  const auto t1 = std::chrono::steady_clock::now();
  const bool done = !failed && !lua_isnil(L, -1);
  lua_settop(L, set);
  return done ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 20;
  lua_State* L = luaL_newstate();
  if (!L || calls < 1) return 2;
  luaL_openlibs(L);
  if (luaL_dostring(L, "package.cpath = '.\\\\?.dll'; Velmora = require 'Velmora'; "
                       "return dofile 'sets.lua'")) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return 1;
  }
  const int sets = lua_gettop(L);
  const Size sizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};
  const char* names[] = {"plain", "shaded", "bigdots"};
  for (const Size& s : sizes) {
    std::vector<uint32_t> source((size_t)s.w * s.h), img;
    MakeTestImage(source.data(), s.w, s.h, 1);
    for (const char* name : names) {
      lua_getfield(L, sets, name);
      double best = 1e300;
      for (int i = 0; i <= calls; ++i) {  // call 0 warms up
        img = source;
        const double ms = TimedSketch(L, &img, s);
        if (ms < 0) return fprintf(stderr, "Sketch failed: %s %s\n", name, s.name), 1;
        if (i > 0 && ms < best) best = ms;
      }
      printf("%s %s %.3f %016llx\n", name, s.name, best,
             (unsigned long long)HashPixels(img.data(), img.size()));
      lua_settop(L, sets);
    }
  }
  lua_close(L);
  return 0;
}
