// A host's calls at all threads, as a Windows or Linux host makes them: a
// Lua 5.1 state with the module required, 1920x1080 and 3840x2160 images,
// plain and shaded dots; CALLS calls back to back, then CALLS calls with
// kHostMs of the host's own work (a busy loop) before each, so the workers
// have gone to sleep. Prints the minimum and the median per row, in ms.
// Built for Linux and, next to Velmora.dll, for Windows (run under Wine),
// so the two builds' thread hand-over can be compared on one machine.
//   threads_call_bench MODULE_DIR [CALLS]      (default 30 calls)
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "test_image.h"

namespace {

const double kHostMs = 20;

struct ParamSet {
  const char* name;
  double v[13];  // dotSize .. centerSampling
};
// bench/sets.lua's plain and shaded.
const ParamSet kSets[] = {
    {"plain", {12, 30, 70, 20, 1, 0xFFFFFF, 0, 50, 50, 20, 10, 1, 0}},
    {"shaded", {12, 30, 70, 20, 3, 0xFFFFFF, 1, 50, 50, 20, 10, 1, 1}},
};

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool CallSketch(lua_State* L, uint32_t* pixels, int w, int h, const ParamSet& s) {
  lua_getglobal(L, "Velmora");
  lua_getfield(L, -1, "Sketch");
  lua_pushlightuserdata(L, pixels);
  lua_pushnumber(L, w);
  lua_pushnumber(L, h);
  for (int i = 0; i < 12; ++i) lua_pushnumber(L, s.v[i]);
  lua_pushboolean(L, s.v[12] != 0);
  const bool ok = lua_pcall(L, 16, 1, 0) == 0 && !lua_isnil(L, -1);
  lua_settop(L, 0);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fprintf(stderr, "usage: threads_call_bench MODULE_DIR [CALLS]\n"), 2;
  const int calls = argc > 2 ? atoi(argv[2]) : 30;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
#if defined(_WIN32)
  const char* kPattern = "\\\\?.dll";
#else
  const char* kPattern = "/?.so";
#endif
  const std::string setup = std::string("package.cpath = '") + argv[1] + kPattern +
                            "'; Velmora = require 'Velmora'";
  if (luaL_dostring(L, setup.c_str())) return fprintf(stderr, "%s\n", lua_tostring(L, -1)), 1;
  printf("| size | set | host work ms | min ms | median ms |\n|---|---|---|---|---|\n");
  const int sizes[2][2] = {{1920, 1080}, {3840, 2160}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    std::vector<uint32_t> source((size_t)w * h), image;
    MakeTestImage(source.data(), w, h, 1);
    image = source;
    for (const ParamSet& s : kSets)
      for (double hostMs : {0.0, kHostMs}) {
        std::vector<double> times;
        for (int i = 0; i < calls; ++i) {
          memcpy(image.data(), source.data(), source.size() * 4);
          const double until = NowMs() + hostMs;
          volatile double work = 0;
          while (NowMs() < until) work = work + 1;
          const double start = NowMs();
          if (!CallSketch(L, image.data(), w, h, s)) return fprintf(stderr, "call failed\n"), 1;
          times.push_back(NowMs() - start);
        }
        std::sort(times.begin(), times.end());
        printf("| %dx%d | %s | %.0f | %.2f | %.2f |\n", w, h, s.name, hostMs, times[0],
               times[times.size() / 2]);
        fflush(stdout);
      }
  }
  lua_close(L);
  return 0;
}
