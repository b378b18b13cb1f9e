// The default heap of Sketch's work memory. A host repaints many times with
// the same sizes, and memory fresh from the system costs a page fault on
// the first touch of every page: for a 4K image several milliseconds a
// call, more than the render itself on eight threads. So the blocks a call
// releases are kept (at most kSpareBlocks of them, kSpareBytes in all) and
// handed to later calls that fit in them.
//
//   SpareAlloc(size)    a block of at least size bytes, or null
//   SpareRelease(p)     back to the spares, or to the system (p may be null)
//   SpareTrim()         every spare back to the system
//   SparePrepare()      one block of kPreparedBytes, its pages touched, put
//                       in the spares for a host's first call
//   SpareKeepOverFork() makes a fork wait for the spares to be free, so a
//                       child never inherits them half changed and busy
//
// Thread-safe, and never blocking: a thread that finds the spares busy
// (another thread) goes straight to malloc and free. A failed malloc waits
// for a block being prepared to reach the spares, gives every spare back
// and tries once more, so keeping or preparing spares never makes an
// allocation fail.
#ifndef VELMORA_SPARE_BLOCKS_H
#define VELMORA_SPARE_BLOCKS_H

#include <stddef.h>

namespace velmora {

constexpr int kSpareBlocks = 8;
constexpr size_t kSpareBytes = (size_t)64 << 20;

void* SpareAlloc(size_t size);
void SpareRelease(void* block);
void SpareTrim();

// A first call's fresh work memory faults on first touch, and a fresh huge
// page can take milliseconds to back on a virtual machine. SparePrepare
// takes that cost ahead of time, off the caller's thread: a block of one
// huge page, which holds the work of a 1080p call at the usual dot sizes.
constexpr size_t kPreparedBytes = ((size_t)2 << 20) - 16;
void SparePrepare();

// POSIX: registers the fork handlers (once per process is enough).
void SpareKeepOverFork();

#ifdef VELMORA_TEST_HOOKS
// Blocks the calling thread took from the system rather than the spares.
size_t SpareFreshBlocks();
// Tests only: called by SparePrepare while it holds its block (null: none),
// so a test can stand where a descheduled preparing thread stands.
void SetPrepareHoldHook(void (*hook)());
#endif

}  // namespace velmora

#endif
