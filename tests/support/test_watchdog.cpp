// Linked into a GoogleTest program: a test still running after
// kWatchdogSeconds (times VELMORA_TEST_TIME_SCALE, the build's slowdown)
// aborts the program with its name, so a hang in the worker pool fails in
// seconds instead of sitting out the ctest time limit, and says where.
// The watchdog is a thread of its own that waits on a clock only: it never
// depends on the pool it watches.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#ifndef VELMORA_TEST_TIME_SCALE
#define VELMORA_TEST_TIME_SCALE 1
#endif

namespace {

constexpr int kWatchdogSeconds = 10 * VELMORA_TEST_TIME_SCALE;

// What the watching thread shares with the listener; never destroyed, as
// the thread waits on it until the process ends.
struct Watch {
  std::mutex lock;
  std::condition_variable wake;
  std::string name;
  std::chrono::steady_clock::time_point deadline;
  bool running = false;
};

void WatchTests(Watch* watch) {
  std::unique_lock<std::mutex> hold(watch->lock);
  for (;;) {
    if (!watch->running) {
      watch->wake.wait(hold);
    } else if (std::chrono::steady_clock::now() < watch->deadline) {
      watch->wake.wait_until(hold, watch->deadline);
    } else {
      fprintf(stderr, "watchdog: %s still running after %d s: aborting\n", watch->name.c_str(),
              kWatchdogSeconds);
      fflush(stderr);
      abort();
    }
  }
}

class Watchdog : public testing::EmptyTestEventListener {
 public:
  Watchdog() : watch_(new Watch) { std::thread(WatchTests, watch_).detach(); }

 private:
  void OnTestStart(const testing::TestInfo& test) override {
    std::lock_guard<std::mutex> hold(watch_->lock);
    watch_->name = std::string(test.test_suite_name()) + "." + test.name();
    watch_->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchdogSeconds);
    watch_->running = true;
    watch_->wake.notify_one();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard<std::mutex> hold(watch_->lock);
    watch_->running = false;
  }

  Watch* const watch_;
};

// Registered before GoogleTest's main runs the tests (it owns the listener).
const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
