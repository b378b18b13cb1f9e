// A host's calls at all threads, as a Windows or Linux host makes them: a
// Lua 5.1 state with the module required, 1920x1080 and 3840x2160 images,
// plain and shaded dots; CALLS calls back to back, then CALLS calls with
// kHostMs of the host's own work (a busy loop) before each, so the workers
// have gone to sleep. Prints the minimum and the median per row, in ms.
// Built for Linux and, next to Velmora.dll, for Windows (run under Wine),
// so the two builds' thread hand-over can be compared on one machine.
//   threads_call_bench MODULE_DIR [CALLS]      (default 30 calls)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lua_host_calls.h"
#include "test_image.h"

namespace {

const double kHostMs = 20;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
