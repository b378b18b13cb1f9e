// The thread pool's interface (core/parallel_rows.h) for the emulated test
// image, which has one processor and no threads: every pass runs on the
// calling thread, in the same shrinking chunks the pool hands its threads
// (as if four took part), so passes still see ranges that start and end
// mid-image. Linked in place of core/parallel_rows.cpp.
#include "parallel_rows.h"

#include "velmora.h"

namespace velmora {
namespace {
constexpr int kPretendThreads = 4;
int gThreadCount = 1;
}  // namespace

void RunRows(int32_t count, RowRangeFn fn, void* context) {
  for (int32_t begin = 0; begin < count;) {
    const int32_t share = 2 * kPretendThreads;
    const int32_t size = (count - begin + share - 1) / share;
    fn(context, begin, begin + size);
    begin += size;
  }
}

CallThreads::CallThreads(int64_t work) : saved_(0) { (void)work; }
CallThreads::~CallThreads() {}
void SetWorkPerThread(int64_t work) { (void)work; }
void UseStaticRowBlocks(bool on) { (void)on; }
void SetThreadCount(int count) { gThreadCount = count < 1 ? 1 : count; }
int ThreadCount() { return gThreadCount; }

}  // namespace velmora
