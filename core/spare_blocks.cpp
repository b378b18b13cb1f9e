#include "spare_blocks.h"

#include <stdint.h>
#include <stdlib.h>

#include <atomic>

namespace velmora {

namespace {

// Each block starts with its capacity; 16 bytes keep malloc's alignment.
struct alignas(16) BlockHeader {
  size_t capacity;
};

std::atomic_flag gBusy = ATOMIC_FLAG_INIT;
BlockHeader* gSpare[kSpareBlocks];
size_t gSpareBytes;

bool TryLock() { return !gBusy.test_and_set(std::memory_order_acquire); }
void Unlock() { gBusy.clear(std::memory_order_release); }

}  // namespace

void* SpareAlloc(size_t size) {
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
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  block = (BlockHeader*)malloc(sizeof(BlockHeader) + size);
  if (!block) {
    SpareTrim();
    block = (BlockHeader*)malloc(sizeof(BlockHeader) + size);
    if (!block) return nullptr;
  }
  block->capacity = size;
  return block + 1;
}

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
      free(gSpare[smallest]);
      gSpare[smallest] = nullptr;
    }
    Unlock();
  }
  free(block);
}

void SpareTrim() {
  if (!TryLock()) return;
  for (int i = 0; i < kSpareBlocks; ++i) {
    free(gSpare[i]);
    gSpare[i] = nullptr;
  }
  gSpareBytes = 0;
  Unlock();
}

}  // namespace velmora
