// Runs a pass over its rows on the calling thread and Velmora's own worker
// threads. A pass hands over its row count and a function over a row range;
// it never sees the threads. Rows are independent, so the bytes do not
// depend on how many threads run them or which thread gets which rows.
#ifndef VELMORA_PARALLEL_ROWS_H
#define VELMORA_PARALLEL_ROWS_H

#include <stdint.h>

namespace velmora {

typedef void (*RowRangeFn)(void* context, int32_t begin, int32_t end);

void RunRows(int32_t count, RowRangeFn fn, void* context);

// Calls body(begin, end) for disjoint ranges covering 0..count-1, some of
// them on other threads, and returns when all have run.
template <typename Body>
void ParallelRows(int32_t count, const Body& body) {
  RunRows(
      count,
      [](void* context, int32_t begin, int32_t end) { (*(const Body*)context)(begin, end); },
      (void*)&body);
}

// For the duration of one call: the threads its passes may use follow its
// work, at least kPixelsPerThread pixels (or lattice cells) each, so a
// thumbnail runs on the calling thread alone. Nests with the process-wide
// count (SetThreadCount); the smaller wins.
class CallThreads {
 public:
  explicit CallThreads(int64_t work);
  ~CallThreads();
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

 private:
  int saved_;
};

// Below this much work per thread (bench/, 256x256 and 451x300 rows) a
// second thread's wake-up and hand-over costs about what it saves.
constexpr int64_t kPixelsPerThread = 1 << 17;

#ifdef VELMORA_TEST_HOOKS
// Tests only: the work per thread CallThreads asks for (0: the default), so
// that small test images still run on several threads.
void SetWorkPerThread(int64_t work);

// Benchmarks only: each thread takes one equal block of rows (a static
// schedule) instead of claiming small chunks as it goes.
void UseStaticRowBlocks(bool on);
#endif

}  // namespace velmora

#endif
