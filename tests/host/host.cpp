// A host embedding Lua, as real hosts do, built against
// either PUC Lua 5.1 or LuaJIT:
//   host threads DIR     8 threads, each with its own state and image, call
//                        Sketch 50 times at once; every result must equal
//                        the one-at-a-time result. On Windows, once they are
//                        joined, the process's thread count must not drop
//                        over the next 500 ms: no Velmora thread may still be
//                        ending when a host exits
//   host lifecycle DIR   100 cycles of new state, require, Sketch, close
//   host fork DIR        Sketch, then fork; the child (and a grandchild)
//                        call Sketch again and must finish with the same
//                        bytes; the parent keeps working meanwhile
// DIR holds Velmora.so (Velmora.dll on Windows). Exit status 0 on success.
// Built with VELMORA_HOST_TLS_KB=N, the host has N KB of thread-local data
// of its own, touched on every thread (some hosts have hundreds of KB):
// glibc takes a thread's static TLS out of the stack size it asks for, so
// it comes out of Velmora's worker stacks too.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <thread>
#include <vector>

#include "test_image.h"

namespace {

std::string gModuleDir;

#if defined(VELMORA_HOST_TLS_KB)
__thread char tScratch[VELMORA_HOST_TLS_KB * 1024];
void TouchScratch() { memset(tScratch, 1, sizeof tScratch); }
#else
void TouchScratch() {}
#endif

struct Job {
  int width, height, dotSize, blend, shading, seed;
  bool center;
};

const Job kJobs[] = {
    {320, 200, 12, 1, 0, 1, true},  {257, 131, 20, 3, 1, 7, false},
    {199, 211, 7, 0, 1, -4, true},  {64, 64, 40, 2, 0, 99, false},
    {411, 97, 9, 3, 1, 12, true},   {128, 300, 15, 1, 1, 3, false},
    {333, 77, 5, 0, 0, 5, true},    {100, 100, 30, 3, 0, 8, true},
    // Large enough to be spread over several worker threads.
    {1280, 800, 10, 1, 1, 21, false},
};
const int kJobCount = sizeof kJobs / sizeof kJobs[0];
// The last job's bytes as one thread renders them: the workers change none.
const uint64_t kLastJobHash = 0x0c1bae2ff912520eULL;

lua_State* OpenState() {
  lua_State* L = luaL_newstate();
  if (!L) return nullptr;
  luaL_openlibs(L);
#if defined(_WIN32)
  const char* kPattern = "\\\\?.dll";  // Lua source text for \?.dll
#else
  const char* kPattern = "/?.so";
#endif
  const std::string setup = "package.cpath = '" + gModuleDir + kPattern + "'";
  if (luaL_dostring(L, setup.c_str())) {
    lua_close(L);
    return nullptr;
  }
  return L;
}

// Calls Velmora.Sketch on img through the state; returns false on any error.
bool RunSketch(lua_State* L, const Job& j, std::vector<uint32_t>* img) {
  lua_getglobal(L, "require");
  lua_pushstring(L, "Velmora");
  if (lua_pcall(L, 1, 1, 0)) return false;
  lua_getfield(L, -1, "Sketch");
  lua_pushlightuserdata(L, img->data());
  const double args[] = {(double)j.width, (double)j.height, (double)j.dotSize, 30, 70, 20,
                         (double)j.blend, 0xFFFFFF, (double)j.shading, 50, 50, 20, 10,
                         (double)j.seed};
  for (double a : args) lua_pushnumber(L, a);
  lua_pushboolean(L, j.center);
  if (lua_pcall(L, 16, LUA_MULTRET, 0)) return false;
  const bool done = lua_gettop(L) == 2 && lua_isboolean(L, -1);
  lua_settop(L, 0);
  return done;
}

uint64_t Render(lua_State* L, const Job& j) {
  std::vector<uint32_t> img((size_t)j.width * j.height);
  MakeTestImage(img.data(), j.width, j.height, (uint32_t)j.seed);
  if (!RunSketch(L, j, &img)) return 0;
  return HashPixels(img.data(), img.size());
}

#if defined(_WIN32)
// The number of threads of this process (Toolhelp snapshot), or -1.
int ProcessThreadCount() {
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  CloseHandle(snap);
  return count;
}
#endif

int Threads() {
  const int kThreads = 8, kCalls = 50;
  std::vector<uint64_t> expected;
  lua_State* L = OpenState();
  if (!L) return 1;
  for (const Job& j : kJobs) expected.push_back(Render(L, j));
  lua_close(L);
  for (uint64_t e : expected)
    if (e == 0) return fprintf(stderr, "sequential render failed\n"), 1;
  if (expected.back() != kLastJobHash)
    return fprintf(stderr, "the last job's bytes differ from one thread's\n"), 1;

  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &expected, &failures] {
      TouchScratch();
      lua_State* S = OpenState();
      if (!S) {
        failures[t] = kCalls;
        return;
      }
      for (int i = 0; i < kCalls; ++i) {
        const int job = (t + i) % kJobCount;
        if (Render(S, kJobs[job]) != expected[job]) ++failures[t];
      }
      lua_close(S);
    });
  }
  for (std::thread& th : threads) th.join();
  int bad = 0;
  for (int f : failures) bad += f;
  printf("threads: %d of %d concurrent calls differed\n", bad, kThreads * kCalls);
#if defined(_WIN32)
  // A thread that is ending while the host exits can crash the process on
  // some Windows loaders; the host's own threads are joined, so any thread
  // still going away now is one of the module's.
  const int joined = ProcessThreadCount();
  Sleep(500);
  const int later = ProcessThreadCount();
  printf("threads: %d in the process after the joins, %d half a second later\n", joined, later);
  if (joined < 0 || later < joined) ++bad;
#endif
  return bad ? 1 : 0;
}

int Lifecycle() {
  uint64_t first = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    lua_State* L = OpenState();
    if (!L) return 1;
    const uint64_t h = Render(L, kJobs[cycle % 2]);
    lua_close(L);
    if (h == 0) return fprintf(stderr, "cycle %d failed\n", cycle), 1;
    if (cycle == 0) first = h;
    if (cycle % 2 == 0 && h != first) return fprintf(stderr, "cycle %d differs\n", cycle), 1;
  }
  printf("lifecycle: 100 cycles\n");
  return 0;
}

#if !defined(_WIN32)
// Forks and runs body in the child under a watchdog; a hang is killed by
// SIGALRM. Returns 0 when the child exited 0.
template <typename Body>
int InChild(const char* what, Body body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return perror("fork"), 1;
  if (pid == 0) {
    alarm(20);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return perror("waitpid"), 1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFSIGNALED(status))
    fprintf(stderr, "%s: killed by signal %d%s\n", what, WTERMSIG(status),
            WTERMSIG(status) == SIGALRM ? " (hung)" : "");
  else
    fprintf(stderr, "%s: exit status %d\n", what, WEXITSTATUS(status));
  return 1;
}

// The number of threads of this process (Linux), or -1.
int ThreadsNow() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int n = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Threads: %d", &n) == 1) break;
  fclose(f);
  return n;
}

// Without a call: the forked child's workers come up by themselves, one
// per processor beside the child's own thread (the default count), within
// a few seconds. True where the count cannot be read or is not the default.
bool WorkersComeUp() {
  const unsigned cpus = std::thread::hardware_concurrency();
  if (getenv("OMP_NUM_THREADS") || cpus < 2 || ThreadsNow() < 0) return true;
  const int want = cpus < 256 ? (int)cpus : 256;
  for (int waited = 0; waited < 10000; waited += 10) {
    if (ThreadsNow() >= want) return true;
    usleep(10000);
  }
  fprintf(stderr, "child: %d threads, want %d\n", ThreadsNow(), want);
  return false;
}

// A host that used Sketch (so worker threads exist), then forks: the
// child's workers come up without a call, and the child must not hang,
// must give the same bytes, and may fork again.
int Fork() {
  lua_State* L = OpenState();
  if (!L) return 1;
  // The second job is large enough to start worker threads.
  const Job* const jobs[2] = {&kJobs[0], &kJobs[kJobCount - 1]};
  const uint64_t expected[2] = {Render(L, *jobs[0]), Render(L, *jobs[1])};
  if (!expected[0] || !expected[1]) return fprintf(stderr, "parent render failed\n"), 1;
  if (expected[1] != kLastJobHash) return fprintf(stderr, "parent: wrong bytes\n"), 1;
  int bad = InChild("child", [&] {
    if (!WorkersComeUp()) return 2;
    for (int i = 0; i < 4; ++i)
      if (Render(L, *jobs[i % 2]) != expected[i % 2]) return 3;
    // The child is a host in its own right: it may start threads that call
    // Sketch, and fork again.
    uint64_t fromThread = 0;
    std::thread t([&] {
      lua_State* S = OpenState();
      if (!S) return;
      fromThread = Render(S, *jobs[1]);
      lua_close(S);
    });
    t.join();
    if (fromThread != expected[1]) return 4;
    return InChild("grandchild", [&] { return Render(L, *jobs[1]) == expected[1] ? 0 : 5; });
  });
  // The parent's workers are untouched by the fork.
  if (Render(L, *jobs[1]) != expected[1]) ++bad;
  lua_close(L);
  printf("fork: child %s\n", bad ? "FAILED" : "matched");
  return bad ? 1 : 0;
}
#endif  // fork is POSIX only

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: host threads|lifecycle|fork DIR\n"), 2;
  gModuleDir = argv[2];
  TouchScratch();
  if (!strcmp(argv[1], "threads")) return Threads();
  if (!strcmp(argv[1], "lifecycle")) return Lifecycle();
#if !defined(_WIN32)
  if (!strcmp(argv[1], "fork")) return Fork();
#endif
  return 2;
}
