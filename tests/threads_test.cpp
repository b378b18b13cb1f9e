// The worker pool: every row runs exactly once whatever the thread count and
// schedule, thread counts are capped and never crash, a small call stays on
// its caller's thread, and host threads calling at once share the workers
// and get the one-at-a-time bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "golden_cases.h"
#include "parallel_rows.h"
#include "test_image.h"
#include "velmora.h"

using namespace velmora;

namespace {

int Processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? (int)n : 1;
}

// Restores the process-wide settings the tests change.
struct PoolSettings {
  ~PoolSettings() {
    unsetenv("OMP_NUM_THREADS");
    SetThreadCount(0);
    SetWorkPerThread(0);
    UseStaticRowBlocks(false);
  }
};

TEST(Threads, EveryRowRunsOnce) {
  PoolSettings restore;
  for (bool staticBlocks : {false, true})
    for (int threads : {1, 2, 3, 8, 1000})
      for (int32_t count : {1, 2, 7, 64, 1000, 100003}) {
        UseStaticRowBlocks(staticBlocks);
        SetThreadCount(threads);
        std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[count]);
        for (int32_t i = 0; i < count; ++i) runs[i] = 0;
        std::atomic<bool> badRange{false};
        ParallelRows(count, [&](int32_t first, int32_t last) {
          if (first < 0 || last > count || first >= last) badRange = true;
          for (int32_t row = first; row < last; ++row) ++runs[row];
        });
        EXPECT_FALSE(badRange) << count << " rows, " << threads << " threads";
        int wrong = 0;
        for (int32_t i = 0; i < count; ++i) wrong += runs[i] != 1;
        EXPECT_EQ(wrong, 0) << count << " rows, " << threads << " threads, static "
                            << staticBlocks;
      }
  int calls = 0;
  ParallelRows(0, [&](int32_t, int32_t) { ++calls; });
  ParallelRows(-5, [&](int32_t, int32_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(Threads, CountsAreCappedAtTheProcessors) {
  PoolSettings restore;
  const int cpus = Processors();
  struct Case {
    const char* env;  // OMP_NUM_THREADS, or null: unset
    int set;          // SetThreadCount argument
    int want;
  } const cases[] = {
      {nullptr, 0, cpus},           {nullptr, 1, 1},
      {nullptr, 2, cpus < 2 ? cpus : 2},
      {nullptr, 100000, cpus},      {nullptr, 2147483647, cpus},
      {nullptr, -7, cpus},          {"1", 0, 1},
      {"100000", 0, cpus},          {"99999999999999999999", 0, cpus},
      {"3,2", 0, cpus < 3 ? cpus : 3},
      {"0", 0, cpus},               {"-4", 0, cpus},
      {"many", 0, cpus},            {"", 0, cpus},
      {"1", 100000, cpus},
  };
  for (const Case& c : cases) {
    if (c.env)
      setenv("OMP_NUM_THREADS", c.env, 1);
    else
      unsetenv("OMP_NUM_THREADS");
    SetThreadCount(c.set);
    EXPECT_EQ(ThreadCount(), c.want) << (c.env ? c.env : "unset") << ", set " << c.set;
    // Whatever the count, a call runs.
    std::atomic<int> rows{0};
    ParallelRows(5000, [&](int32_t first, int32_t last) { rows += last - first; });
    EXPECT_EQ(rows, 5000);
  }
}

TEST(Threads, SmallCallStaysOnItsThread) {
  PoolSettings restore;
  SetThreadCount(8);
  SetWorkPerThread(0);
  std::mutex lock;
  std::set<std::thread::id> seen;
  {
    CallThreads call(256 * 256);  // a thumbnail
    ParallelRows(1000, [&](int32_t, int32_t) {
      // Slow enough that idle workers would join in if they were allowed.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      std::lock_guard<std::mutex> hold(lock);
      seen.insert(std::this_thread::get_id());
    });
  }
  EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A call's rows run on exactly as many distinct threads as its limit: the
// smaller of the process-wide count and the call's own (CallThreads), never
// more. Each thread's first range waits until the limit's worth of threads
// have arrived (a lower cap would time out), and every range then takes a
// while, so a helper beyond the limit would get rows too.
TEST(Threads, CallUsesExactlyItsThreadLimit) {
  PoolSettings restore;
  SetWorkPerThread(1);  // CallThreads(n) allows n threads
  const int cpus = Processors();
  for (int process : {1, 2, 3, 8, cpus})
    for (int64_t call : {1, 2, 3, 5, 1000}) {
      SetThreadCount(process);
      int want = process < cpus ? process : cpus;
      if (call < want) want = (int)call;
      std::mutex lock;
      std::condition_variable arrived;
      std::set<std::thread::id> seen;
      {
        CallThreads limit(call);
        ParallelRows(4000, [&](int32_t first, int32_t last) {
          std::unique_lock<std::mutex> hold(lock);
          if (seen.insert(std::this_thread::get_id()).second) {
            arrived.notify_all();
            arrived.wait_for(hold, std::chrono::seconds(10),
                             [&] { return (int)seen.size() >= want; });
          }
          hold.unlock();
          std::this_thread::sleep_for(std::chrono::microseconds(5 * (last - first)));
        });
      }
      EXPECT_EQ((int)seen.size(), want) << "process " << process << ", call " << call;
    }
}

// Host threads calling at once on many threads each (the pool is shared,
// calls overlap) get exactly the bytes of one-at-a-time calls.
TEST(Threads, ConcurrentCallsMatchSequential) {
  PoolSettings restore;
  SetThreadCount(8);
  SetWorkPerThread(1);
  std::vector<GoldenCase> cases;
  for (const GoldenCase& c : ReadGoldenCases(VELMORA_GOLDEN_FILE))
    if (c.args.width >= 1 && c.args.height >= 1 && c.args.width * c.args.height < 1e6)
      cases.push_back(c);
  ASSERT_GT(cases.size(), 10u);
  auto render = [](const GoldenCase& c) {
    std::vector<uint32_t> img((size_t)c.args.width * (size_t)c.args.height);
    MakeTestImage(img.data(), (int)c.args.width, (int)c.args.height, c.imageSeed);
    SketchArgs a = c.args;
    a.pixels = img.data();
    if (SketchImage(&a, nullptr) != kSketchDone) return (uint64_t)0;
    return HashPixels(img.data(), img.size());
  };
  std::vector<uint64_t> expected;
  for (const GoldenCase& c : cases) expected.push_back(render(c));

  const int kHosts = 8, kRounds = 3;
  std::atomic<int> differed{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHosts; ++t)
    hosts.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < cases.size(); ++i) {
          const size_t k = (i + (size_t)t * 5) % cases.size();
          if (render(cases[k]) != expected[k]) ++differed;
        }
    });
  for (std::thread& h : hosts) h.join();
  EXPECT_EQ(differed, 0);
}

}  // namespace
