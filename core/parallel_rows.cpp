// Velmora's worker threads: a small pool of long-lived threads shared by
// every host thread that calls Sketch.
//
// - The calling thread always claims rows itself, so a call finishes even
//   when no worker could be created; a failed thread creation only means
//   fewer helpers.
// - Workers are created at most one fewer than the processors (the caller
//   is the other one), in the background by one of them (GrowThenWork):
//   when the module is opened (StartThreads), so a host's first call finds
//   them ready, or when a call asks for more than there are. Started at
//   open, the grower then also touches a first call's work memory
//   (SparePrepare). Workers never end: no Velmora thread is ever ending
//   while the host exits, the moment some Windows loaders handle badly.
//   They are not joined at exit either: they only ever wait on pool state
//   that is never destroyed, so letting the process end with them is safe,
//   while joining could wait on a call another host thread is still making.
// - Rows are claimed in shrinking chunks from an atomic counter, so a thread
//   that got cheap rows takes more instead of waiting for the slowest.
// - Idle workers spin briefly (a call's passes follow each other within
//   microseconds) and then block on a condition variable, so between calls
//   they cost nothing on a shared machine.
// - After fork (POSIX) the child has none of the parent's workers: a fork
//   handler gives it a fresh pool and starts its workers in the background,
//   as the opener does.
#include "parallel_rows.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "spare_blocks.h"
#include "velmora.h"

#if defined(__SSE2__) || defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(__GLIBC__)
#include <dlfcn.h>
#endif
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmora {
namespace {

// Upper bound on any thread count, whatever the machine reports.
constexpr int kMaxThreads = 256;
// How long an idle worker, or a caller waiting for its helpers, spins
// before it blocks.
constexpr std::chrono::microseconds kSpinTime(50);

inline void CpuPause() {
#if defined(__SSE2__) || defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Spins until done() or the spin time has passed; returns done().
template <typename Done>
bool SpinUntil(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      CpuPause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

int Processors() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > (unsigned)kMaxThreads ? kMaxThreads : (int)n;
}

// The machine's processors, or OMP_NUM_THREADS (its first entry) when set to
// a positive number, never more than the processors.
int DefaultThreads() {
  const int cpus = Processors();
  if (const char* env = getenv("OMP_NUM_THREADS")) {
    char* end = nullptr;
    const long v = strtol(env, &end, 10);
    if (end != env && v > 0) return v < cpus ? (int)v : cpus;
  }
  return cpus;
}

std::atomic<int> gThreads{0};  // 0: not decided yet
#ifdef VELMORA_TEST_HOOKS
std::atomic<bool> gStaticBlocks{false};
std::atomic<int64_t> gWorkPerThread{kPixelsPerThread};
bool StaticBlocks() { return gStaticBlocks.load(std::memory_order_relaxed); }
int64_t WorkPerThread() { return gWorkPerThread.load(std::memory_order_relaxed); }
#else
constexpr bool StaticBlocks() { return false; }
constexpr int64_t WorkPerThread() { return kPixelsPerThread; }
#endif
// Initial-exec: the module is loaded with dlopen, and the general-dynamic
// model's lazily allocated block confuses LeakSanitizer's scan of thread
// storage at exit (it reads a bogus range and crashes).
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local int tCallLimit = 0;  // 0: no per-call limit

int ProcessThreads() {
  int n = gThreads.load(std::memory_order_relaxed);
  if (n == 0) {
    n = DefaultThreads();
    int unset = 0;
    if (!gThreads.compare_exchange_strong(unset, n)) n = unset;
  }
  return n;
}

#if defined(_WIN32)
// The pool's lock and condition variables on Windows: the system's own
// user-mode ones. The C++ library's std::mutex and std::condition_variable
// come from winpthreads there, built on kernel events and semaphores, so
// every wait, wake-up and release was a system call (under Wine a server
// round trip: 112 a 1080p call at eight threads, now 2) and the lock
// convoyed through an auto-reset event. Same interface, same algorithm.
class PoolLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class PoolCondition {
 public:
  void wait(std::unique_lock<PoolLock>& hold) {
    SleepConditionVariableSRW(&condition_, hold.mutex()->native(), INFINITE, 0);
  }
  template <typename Ready>
  void wait(std::unique_lock<PoolLock>& hold, const Ready& ready) {
    while (!ready()) wait(hold);
  }
  void wait_for(std::unique_lock<PoolLock>& hold, std::chrono::milliseconds time) {
    SleepConditionVariableSRW(&condition_, hold.mutex()->native(), (DWORD)time.count(), 0);
  }
  void notify_one() { WakeConditionVariable(&condition_); }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
#else
using PoolLock = std::mutex;
using PoolCondition = std::condition_variable;
#endif

struct Job {
  RowRangeFn fn;
  void* context;
  int64_t count;
  int64_t chunk;  // rows per claim; 0: guided (see ClaimRows)
  int threads;
  std::atomic<int64_t> next{0};
  int wanted = 0;              // helpers that may still join (pool lock)
  std::atomic<int> running{0};  // helpers inside
  Job* link = nullptr;
};

// Guided claims: each takes 1 / (2 threads) of the rows still open, so the
// first claims are large and the last ones single rows, and the threads
// finish within about one row of each other.
void ClaimRows(Job* job) {
  for (;;) {
    int64_t begin = job->next.load(std::memory_order_relaxed), size;
    do {
      if (begin >= job->count) return;
      const int64_t share = 2 * (int64_t)job->threads;
      size = job->chunk ? job->chunk : (job->count - begin + share - 1) / share;
    } while (!job->next.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed));
    const int64_t end = begin + size < job->count ? begin + size : job->count;
    job->fn(job->context, (int32_t)begin, (int32_t)end);
  }
}

struct Pool {
  PoolLock lock;
  PoolCondition work;  // idle workers wait here
  PoolCondition done;  // callers wait here for their helpers
  PoolCondition settled;  // see WaitUntilSettled
  Job* jobs = nullptr;           // calls that still take helpers
  std::atomic<int> offered{0};   // helper places open in jobs
  int workers = 0;               // started (or being started by the grower)
  int running = 0;               // of those, the ones running pool code
  int target = 0;                // workers the calls so far asked for
  bool growing = false;          // a new worker is starting the others
  bool prepare = false;          // ... and then prepares a first call's memory
  int sleeping = 0;
};

// The pool lives in static storage and is never destroyed: workers may be
// waiting on it while the process exits.
alignas(Pool) unsigned char gPoolStorage[sizeof(Pool)];
std::atomic<Pool*> gPool{nullptr};

// Takes a helper place in some job, or returns null. Pool lock held.
Job* TakePlace(Pool* pool) {
  for (Job* j = pool->jobs; j; j = j->link)
    if (j->wanted > 0) {
      --j->wanted;
      pool->offered.fetch_sub(1, std::memory_order_relaxed);
      j->running.fetch_add(1, std::memory_order_relaxed);
      return j;
    }
  return nullptr;
}

void WorkerMain(Pool* pool);
void GrowThenWork(Pool* pool);
void CheckInThenWork(Pool* pool);

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Workers on pthreads, so the pool sets their stack's size. The passes
// keep a few kilobytes of locals (the render pass about 28 KB). The
// default stack (8 MB on Linux) would take address space from a host that
// is short of it, and the module's opener starts the workers whether or
// not the host calls.
constexpr size_t kWorkerStack = (size_t)256 << 10;

// Faults in the top of a worker's stack; a worker does it the first time it
// finds no work (so not while a call waits for it): a fresh stack page
// faulted on a host's first call cost it about 10 us each.
constexpr size_t kTouchedStack = (size_t)64 << 10;
static_assert(kTouchedStack <= kWorkerStack / 4, "the touched top leaves room below");
__attribute__((noinline)) char TouchStack() {
  volatile char pages[kTouchedStack];
  for (size_t at = 0; at < kTouchedStack; at += 4096) pages[at] = 0;
  return pages[0];
}

// The stack size to ask for, so that kWorkerStack of it is left to the
// worker, or 0 for the system's default. glibc places a thread's static
// TLS (that of the host program and of every library loaded with it) and
// its descriptor inside the size asked for, and a host may have hundreds
// of kilobytes of thread-local data: its private __pthread_get_minstack
// says how much that takes. Other C libraries add their TLS on top.
size_t StackToAsk() {
#if defined(__GLIBC__)
  typedef size_t (*MinStackFn)(const pthread_attr_t*);
  const MinStackFn minStack = (MinStackFn)dlsym(RTLD_DEFAULT, "__pthread_get_minstack");
  pthread_attr_t attr;
  if (!minStack || pthread_attr_init(&attr) != 0) return 0;
  const size_t taken = minStack(&attr);
  pthread_attr_destroy(&attr);
  return kWorkerStack + taken;
#else
  return kWorkerStack;
#endif
}

// How much of the stack below this point the calling thread may still use,
// or 0 when unknown.
size_t StackLeft() {
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  const char here = 0;
  const uintptr_t at = (uintptr_t)&here;
  if (got != 0 || at < (uintptr_t)low) return 0;
  return (size_t)(at - (uintptr_t)low);
#else
  return kWorkerStack;
#endif
}

// The touch, only on a stack that has all the room a worker is meant to
// have (with less, the touch would take what the passes need).
void TouchStackIfRoom() {
  if (StackLeft() >= kWorkerStack) (void)TouchStack();
}

extern "C" void* GrowerEntry(void* pool) {
  GrowThenWork(static_cast<Pool*>(pool));
  return nullptr;
}

extern "C" void* WorkerEntry(void* pool) {
  CheckInThenWork(static_cast<Pool*>(pool));
  return nullptr;
}

// Starts a thread running GrowThenWork (grower) or CheckInThenWork; false
// when it cannot be created.
bool StartThread(Pool* pool, bool grower) {
  static const size_t stack = StackToAsk();
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (stack) pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started =
      pthread_create(&thread, &attr, grower ? GrowerEntry : WorkerEntry, pool) == 0;
  pthread_attr_destroy(&attr);
  return started;
}
#else
// std::thread, on the system's default stack, which is left untouched (a
// WebAssembly thread's is 64 KB in all).
void TouchStackIfRoom() {}

bool StartThread(Pool* pool, bool grower) {
  try {
    std::thread(grower ? GrowThenWork : CheckInThenWork, pool).detach();
  } catch (...) {  // std::system_error, or no memory for the thread's state
    return false;
  }
  return true;
}
#endif

void WorkerMain(Pool* pool) {
  bool touched = false;
  for (;;) {
    if (!SpinUntil([pool] { return pool->offered.load(std::memory_order_relaxed) > 0; }) &&
        !touched) {
      TouchStackIfRoom();
      touched = true;
    }
    Job* job;
    {
      std::unique_lock<PoolLock> hold(pool->lock);
      while (!(job = TakePlace(pool))) {
        ++pool->sleeping;
        pool->work.wait(hold);
        --pool->sleeping;
      }
    }
    ClaimRows(job);
    std::lock_guard<PoolLock> hold(pool->lock);
    if (job->running.fetch_sub(1, std::memory_order_acq_rel) == 1) pool->done.notify_all();
  }
}

// Windows: the opener and a call wait, before they return to the host, until
// every thread the pool has asked for is created and running its code. A
// host may exit the moment they return, and a process that exits while
// one of its threads is being created is a race Wine loses (a client error
// printed, or its loader's assertion at exit): 4 to 10 in 200 runs of a
// host that requires the module and exits at once, under load. On Linux a
// thread being created while the process exits is simply not started.
#if defined(_WIN32)
constexpr bool kSettleBeforeReturn = true;
#else
constexpr bool kSettleBeforeReturn = false;
#endif
// Never longer than this, should a thread not start (a host that loads the
// module with its loader lock held would keep new threads from running).
constexpr std::chrono::milliseconds kSettleLimit(2000);

// No thread of the pool being created or not yet running. Pool lock held.
bool Settled(const Pool* pool) { return !pool->growing && pool->running == pool->workers; }

void WaitUntilSettled(Pool* pool) {
  if (!kSettleBeforeReturn) return;
  const auto until = std::chrono::steady_clock::now() + kSettleLimit;
  std::unique_lock<PoolLock> hold(pool->lock);
  while (!Settled(pool) && std::chrono::steady_clock::now() < until)
    pool->settled.wait_for(hold, kSettleLimit);
}

// A new thread counts itself as running. Pool lock held.
void CheckIn(Pool* pool) {
  ++pool->running;
  if (Settled(pool)) pool->settled.notify_all();
}

void CheckInThenWork(Pool* pool) {
  {
    std::lock_guard<PoolLock> hold(pool->lock);
    CheckIn(pool);
  }
  WorkerMain(pool);
}

// A new worker that first starts the others the pool is short of, one by
// one and without holding the lock, then works like them. Creating a
// thread can take a few tenths of a millisecond, so whoever asks for
// workers creates this one only and gets on with its own work; the rest
// join the calls as they start. Stops at the first failure.
void GrowThenWork(Pool* pool) {
  bool prepare;
  {
    std::unique_lock<PoolLock> hold(pool->lock);
    CheckIn(pool);
    while (pool->workers < pool->target) {
      ++pool->workers;
      hold.unlock();
      const bool started = StartThread(pool, false);
      hold.lock();
      if (!started) {
        --pool->workers;
        break;
      }
    }
    pool->growing = false;
    if (Settled(pool)) pool->settled.notify_all();
    prepare = pool->prepare;
    pool->prepare = false;
  }
  if (prepare) SparePrepare();
  WorkerMain(pool);
}

// Asks for `helpers` workers: starts a grower when the pool has fewer and
// none is growing it, which then prepares a first call's work memory when
// `prepare` is set. Pool lock held.
void AddWorkers(Pool* pool, int helpers, bool prepare = false) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A WebAssembly build without threads: a throw would abort there, so the
  // caller simply runs every row.
  (void)pool;
  (void)helpers;
  return;
#endif
  if (helpers > pool->target) pool->target = helpers;
  if (pool->growing || pool->workers >= pool->target) return;
  // The new thread starts the others, so the pool counts as growing from
  // here; the grower takes the lock only after this returns.
  ++pool->workers;
  pool->growing = true;
  pool->prepare = prepare;
  if (!StartThread(pool, true)) {
    --pool->workers;
    pool->growing = false;
    pool->prepare = false;
  }
}

void StartThreadsIn(Pool* pool) {
  const int threads = ProcessThreads();
  if (threads <= 1) return;
  std::lock_guard<PoolLock> hold(pool->lock);
  AddWorkers(pool, threads - 1, true);
}

#if !defined(_WIN32)
// The child of a fork has none of the parent's threads, and a copy of the
// pool's state as it was at that instant: it gets a fresh pool and starts
// its own workers in the background, as the opener does, so that the first
// call of a forked worker process (a prefork server's) finds them ready.
void StartPoolInChild() {
  Pool* pool = new (gPoolStorage) Pool();
  gPool.store(pool, std::memory_order_release);
  StartThreadsIn(pool);
}
#endif

Pool* StartPool() {
  Pool* pool = new (gPoolStorage) Pool();
  gPool.store(pool, std::memory_order_release);
#if !defined(_WIN32)
  // Spares first: the child's handlers run in this order, and the child's
  // new workers prepare a spare block.
  SpareKeepOverFork();
  pthread_atfork(nullptr, nullptr, StartPoolInChild);
#endif
  return pool;
}

Pool* GetPool() {
  static Pool* const first = StartPool();
  (void)first;
  return gPool.load(std::memory_order_acquire);
}

}  // namespace

void RunRows(int32_t count, RowRangeFn fn, void* context) {
  if (count <= 0) return;
  int threads = ProcessThreads();
  if (tCallLimit > 0 && tCallLimit < threads) threads = tCallLimit;
  if (threads > count) threads = count;
  if (threads <= 1) {
    fn(context, 0, count);
    return;
  }
  Job job;
  job.fn = fn;
  job.context = context;
  job.count = count;
  job.threads = threads;
  job.chunk = StaticBlocks() ? (count + threads - 1) / threads : 0;

  Pool* pool = GetPool();
  struct SettleOnReturn {
    Pool* pool;
    bool wait = false;
    ~SettleOnReturn() {
      if (wait) WaitUntilSettled(pool);
    }
  } settle{pool};
  int wake = 0;
  {
    std::lock_guard<PoolLock> hold(pool->lock);
    // A call takes work memory of its own: too late to prepare any.
    pool->prepare = false;
    AddWorkers(pool, threads - 1);
    settle.wait = kSettleBeforeReturn && !Settled(pool);
    // Places for workers still starting too: they join as they come.
    job.wanted = threads - 1 < pool->target ? threads - 1 : pool->target;
    if (job.wanted > 0) {
      job.link = pool->jobs;
      pool->jobs = &job;
      pool->offered.fetch_add(job.wanted, std::memory_order_relaxed);
      wake = job.wanted < pool->sleeping ? job.wanted : pool->sleeping;
    }
  }
  for (int i = 0; i < wake; ++i) pool->work.notify_one();

  ClaimRows(&job);
  {
    // Unlisted first, so no helper joins any more; then wait for those in.
    std::unique_lock<PoolLock> hold(pool->lock);
    for (Job** at = &pool->jobs; *at; at = &(*at)->link)
      if (*at == &job) {
        *at = job.link;
        break;
      }
    pool->offered.fetch_sub(job.wanted, std::memory_order_relaxed);
    job.wanted = 0;
    if (job.running.load(std::memory_order_acquire) == 0) return;
  }
  if (SpinUntil([&job] { return job.running.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock<PoolLock> hold(pool->lock);
  pool->done.wait(hold, [&job] { return job.running.load(std::memory_order_acquire) == 0; });
}

CallThreads::CallThreads(int64_t work) : saved_(tCallLimit) {
  int64_t limit = work / WorkPerThread();
  if (limit < 1) limit = 1;
  if (limit > kMaxThreads) limit = kMaxThreads;
  tCallLimit = saved_ > 0 && saved_ < limit ? saved_ : (int)limit;
}

CallThreads::~CallThreads() { tCallLimit = saved_; }

#ifdef VELMORA_TEST_HOOKS
void SetWorkPerThread(int64_t work) {
  gWorkPerThread.store(work > 0 ? work : kPixelsPerThread, std::memory_order_relaxed);
}

void UseStaticRowBlocks(bool on) { gStaticBlocks.store(on, std::memory_order_relaxed); }
#endif

void StartThreads() {
  Pool* pool = GetPool();
  StartThreadsIn(pool);
  WaitUntilSettled(pool);
}

void SetThreadCount(int count) {
  const int cpus = Processors();
  gThreads.store(count < 1 ? DefaultThreads() : count < cpus ? count : cpus,
                 std::memory_order_relaxed);
}

int ThreadCount() { return ProcessThreads(); }

}  // namespace velmora
