// The first call against the steady ones, as a host meets them: each
// sample is a fresh process (this program run again as a child) that
// embeds Lua 5.1, requires Velmora, has a 1920x1080 image and times its
// first Sketch and the next ten. Prints, per parameter set and order, the
// medians over the children of the require, the first call and the steady
// call (each child's median of its next ten), and first / steady.
//
// Four hosts: one that requires the module and then makes its image (a
// script's `require` comes first, then it loads a picture); the worst case,
// a host whose image is ready before the require and that calls at once;
// the first with kFrameMs of the host's own work before each call; and a
// prefork server: the first host, after its steady calls, forks, and the
// forked child calls at once (its first call and its next ten are timed,
// and first / steady is the child's first against the parent's steady).
//
//   build/bench/first_call_bench [CHILDREN [MODULE_DIR [MODULE_DIR_B]]]
// (default 15 children, the build's module). With two module folders the
// children alternate between them and each row is printed for both.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lua_host_calls.h"
#include "test_image.h"

namespace {

const int kWidth = 1920, kHeight = 1080, kSteadyCalls = 10;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

enum Order { kRequireFirst, kImageFirst, kFrames, kForked };
const int kOrders = 4;
const char* const kOrderNames[] = {"require, image, call", "image, require, call",
                                   "require, image, frames", "forked child's call"};
const double kFrameMs = 30;

// One fresh host: prints "require first steady" in ms.
int Child(const char* moduleDir, const ParamSet& s, Order order) {
  std::vector<uint32_t> source, image;
  const auto makeImage = [&] {
    source.resize((size_t)kWidth * kHeight);
    MakeTestImage(source.data(), kWidth, kHeight, 1);
    image = source;  // touched, as a host's decoded picture is
  };
  if (order == kImageFirst) makeImage();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string setup = std::string("package.cpath = '") + moduleDir + "/?.so'";
  if (luaL_dostring(L, setup.c_str())) return 1;
  double t = Now();
  if (luaL_dostring(L, "require 'Velmora'")) return fprintf(stderr, "%s\n", lua_tostring(L, -1)), 1;
  const double require = Now() - t;
  if (order != kImageFirst) makeImage();
  // The first call and the next ten.
  const auto timeCalls = [&](std::vector<double>* calls) {
    for (int i = 0; i <= kSteadyCalls; ++i) {
      if (order == kFrames) {
        const double until = Now() + kFrameMs;
        volatile double work = 0;
        while (Now() < until) work = work + 1;
      }
      memcpy(image.data(), source.data(), source.size() * 4);
      const double start = Now();
      if (!CallSketch(L, image.data(), kWidth, kHeight, s)) return false;
      calls->push_back(Now() - start);
    }
    return true;
  };
  std::vector<double> calls;
  if (!timeCalls(&calls)) return 1;
  double first = calls[0];
  calls.erase(calls.begin());
  if (order == kForked) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid > 0) {  // the parent prints nothing: the child reports
      int status = 0;
      return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    std::vector<double> childCalls;
    if (!timeCalls(&childCalls)) _exit(1);
    first = childCalls[0];
  }
  printf("%.4f %.4f %.4f\n", require, first, Median(calls));
  fflush(stdout);
  lua_close(L);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && !strcmp(argv[1], "--child"))
    return Child(argv[2], kSets[atoi(argv[3])], (Order)atoi(argv[4]));
  const int children = argc > 1 ? atoi(argv[1]) : 15;
  // With a second module folder the children alternate between the two,
  // so both builds meet the same machine.
  std::vector<const char*> modules = {argc > 2 ? argv[2] : VELMORA_MODULE_DIR};
  if (argc > 3) modules.push_back(argv[3]);
  printf("| set | order |%s require ms | first call ms | steady call ms | first / steady |\n"
         "|---|---|%s---|---|---|---|\n",
         modules.size() > 1 ? " module |" : "", modules.size() > 1 ? "---|" : "");
  for (int set = 0; set < (int)(sizeof kSets / sizeof kSets[0]); ++set)
    for (int order = 0; order < kOrders; ++order) {
      std::vector<double> require[2], first[2], steady[2], ratio[2];
      for (int c = 0; c < children; ++c)
        for (size_t m = 0; m < modules.size(); ++m) {
          const std::string cmd = std::string("'/proc/") + std::to_string(getpid()) +
                                  "/exe' --child '" + modules[m] + "' " + std::to_string(set) +
                                  " " + std::to_string(order);
          FILE* p = popen(cmd.c_str(), "r");
          double r, f, s;
          if (!p || fscanf(p, "%lf %lf %lf", &r, &f, &s) != 3)
            return fprintf(stderr, "child failed\n"), 1;
          pclose(p);
          require[m].push_back(r);
          first[m].push_back(f);
          steady[m].push_back(s);
          ratio[m].push_back(f / s);
        }
      for (size_t m = 0; m < modules.size(); ++m) {
        printf("| %s | %s |", kSets[set].name, kOrderNames[order]);
        if (modules.size() > 1) printf(" %s |", m == 0 ? "A" : "B");
        printf(" %.2f | %.2f | %.2f | %.2f |\n", Median(require[m]), Median(first[m]),
               Median(steady[m]), Median(ratio[m]));
      }
    }
  return 0;
}
