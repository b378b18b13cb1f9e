#include "spare_blocks.h"

#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <thread>

namespace velmora {

namespace {

// Each block starts with its capacity and, when it was mapped for huge
// pages, its mapping's size; 16 bytes keep malloc's alignment.
struct alignas(16) BlockHeader {
  size_t capacity;
  size_t mapped;  // 0: from malloc
};

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t kHugePage = (size_t)2 << 20;

// A large block in memory of its own, aligned to and a multiple of the huge
// page size and marked for huge pages. Fresh memory costs a page fault per
// 4 KB page on first touch, which made a host's first call at 1080p two to
// three times its next ones; a huge page faults once per 2 MB. Null when
// the mapping fails (the caller then takes malloc).
BlockHeader* MapHuge(size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader) - 2 * kHugePage) return nullptr;
  const size_t bytes = (sizeof(BlockHeader) + size + kHugePage - 1) & ~(kHugePage - 1);
  char* map = (char*)mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == (char*)MAP_FAILED) return nullptr;
  char* at = (char*)(((uintptr_t)map + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1));
  if (at > map) munmap(map, (size_t)(at - map));
  if (map + kHugePage > at) munmap(at + bytes, (size_t)(map + kHugePage - at));
  madvise(at, bytes, MADV_HUGEPAGE);
  BlockHeader* block = (BlockHeader*)at;
  block->capacity = bytes - sizeof(BlockHeader);
  block->mapped = bytes;
  return block;
}
#else
constexpr size_t kHugePage = 0;
BlockHeader* MapHuge(size_t) { return nullptr; }
#endif
// Blocks from this size on are mapped for huge pages: at most half of the
// last huge page is left unused.
constexpr size_t kHugeFrom = kHugePage / 2;

void FreeBlock(BlockHeader* block) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block && block->mapped) {
    munmap(block, block->mapped);
    return;
  }
#endif
  free(block);
}

std::atomic_flag gBusy = ATOMIC_FLAG_INIT;
BlockHeader* gSpare[kSpareBlocks];
size_t gSpareBytes;

#ifdef VELMORA_TEST_HOOKS
thread_local size_t gFreshBlocks;
#endif
// Counts a block taken from the system (test builds).
void CountFresh() {
#ifdef VELMORA_TEST_HOOKS
  ++gFreshBlocks;
#endif
}

bool TryLock() { return !gBusy.test_and_set(std::memory_order_acquire); }
void Unlock() { gBusy.clear(std::memory_order_release); }
#if !defined(_WIN32)
// Before a fork: whoever holds the spares only ever does a few steps.
void WaitAndLock() {
  while (!TryLock()) std::this_thread::yield();
}
#endif

// Set while SparePrepare holds its block.
std::atomic<bool> gPreparing{false};
#ifdef VELMORA_TEST_HOOKS
std::atomic<void (*)()> gPrepareHoldHook{nullptr};
void PrepareHold() {
  if (void (*hook)() = gPrepareHoldHook.load()) hook();
}
#else
void PrepareHold() {}
#endif

// A block from the spares, a huge-page mapping or malloc; when all fail,
// gives every spare back and tries malloc once more. With waitForPrepare,
// first waits for a block being prepared in the background to reach the
// spares: a descheduled preparing thread can hold, in a block no call may
// take yet, the very memory a call is short of.
void* Alloc(size_t size, bool waitForPrepare) {
  BlockHeader* block = nullptr;
  if (TryLock()) {
    int best = -1;  // the smallest spare that fits
    for (int i = 0; i < kSpareBlocks; ++i)
      if (gSpare[i] && gSpare[i]->capacity >= size &&
          (best < 0 || gSpare[i]->capacity < gSpare[best]->capacity))
        best = i;
    if (best >= 0) {
      block = gSpare[best];
      gSpare[best] = nullptr;
      gSpareBytes -= block->capacity;
    }
    Unlock();
  }
  if (block) return block + 1;
  CountFresh();
  if (kHugeFrom && size >= kHugeFrom && (block = MapHuge(size))) return block + 1;
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  block = (BlockHeader*)malloc(sizeof(BlockHeader) + size);
  if (!block) {
    while (waitForPrepare && gPreparing.load(std::memory_order_acquire))
      std::this_thread::yield();
    SpareTrim();
    block = (BlockHeader*)malloc(sizeof(BlockHeader) + size);
    if (!block) return nullptr;
  }
  block->capacity = size;
  block->mapped = 0;
  return block + 1;
}

}  // namespace

void* SpareAlloc(size_t size) { return Alloc(size, true); }

void SpareRelease(void* p) {
  if (!p) return;
  BlockHeader* block = (BlockHeader*)p - 1;
  if (block->capacity <= kSpareBytes && TryLock()) {
    // Make room by giving back the smallest spares, as long as they are
    // smaller than this block: the newest sizes are the likeliest again.
    for (;;) {
      int empty = -1, smallest = -1;
      for (int i = 0; i < kSpareBlocks; ++i) {
        if (!gSpare[i])
          empty = i;
        else if (smallest < 0 || gSpare[i]->capacity < gSpare[smallest]->capacity)
          smallest = i;
      }
      if (empty >= 0 && gSpareBytes + block->capacity <= kSpareBytes) {
        gSpare[empty] = block;
        gSpareBytes += block->capacity;
        block = nullptr;
        break;
      }
      if (smallest < 0 || gSpare[smallest]->capacity >= block->capacity) break;
      gSpareBytes -= gSpare[smallest]->capacity;
      FreeBlock(gSpare[smallest]);
      gSpare[smallest] = nullptr;
    }
    Unlock();
  }
  FreeBlock(block);
}

void SparePrepare() {
  static_assert(kPreparedBytes + sizeof(BlockHeader) == (size_t)2 << 20,
                "a prepared block is one huge page, header included");
  gPreparing.store(true, std::memory_order_release);
  volatile char* block = (volatile char*)Alloc(kPreparedBytes, false);
  if (block) {
    // Written, not read: a read of a fresh page maps the shared zero page.
    for (size_t at = 0; at < kPreparedBytes; at += 4096) block[at] = 0;
    PrepareHold();
    SpareRelease((void*)block);
  }
  gPreparing.store(false, std::memory_order_release);
}

void SpareKeepOverFork() {
#if !defined(_WIN32)
  pthread_atfork(WaitAndLock, Unlock, Unlock);
#endif
}

#ifdef VELMORA_TEST_HOOKS
size_t SpareFreshBlocks() { return gFreshBlocks; }
void SetPrepareHoldHook(void (*hook)()) { gPrepareHoldHook.store(hook); }
#endif

void SpareTrim() {
  if (!TryLock()) return;
  for (int i = 0; i < kSpareBlocks; ++i) {
    FreeBlock(gSpare[i]);
    gSpare[i] = nullptr;
  }
  gSpareBytes = 0;
  Unlock();
}

}  // namespace velmora
