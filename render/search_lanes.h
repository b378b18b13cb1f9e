// The nearest-point search of the vector kernels: a block of W pixel
// columns is prepared once for the rows of a run, then searched R rows
// side by side.
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_SEARCH_LANES_H
#define VELMORA_SEARCH_LANES_H

#include <stdint.h>
#include <string.h>

#include "candidates.h"
#include "coverage_lanes.h"
#include "lane_ops.h"
#include "nearest_points.h"

namespace velmora {
namespace {

// One block of W pixel columns prepared for the search: for each step j,
// every lane's j-th candidate (its own home cell's, in window order; the
// padding point once a lane's list is done) as its slot, squared x
// distance and y coordinate. The same for every row of a run.
template <class T>
struct BlockLanes {
  typename T::D dx2[64], py[64];
  typename T::M slot[64];
  int32_t steps;
};

// The pixels a block's candidates are tested against: columns a0..a1 (the
// lanes of the first home cell), b0..b1 (those of the second), rows y0..y1
// (the run's); prune is false when the radius reaches the image diagonal.
struct BlockReach {
  double a0, a1, b0, b1, y0, y1, radiusSq;
  bool prune;
};

// Bits i of the points (px[i], py[i]), i < n, that can come within the
// radius of a pixel in columns x0..x1 and rows y0..y1: the gap test of the
// mask pass (GapToRange), W points at a time. Only the first `readable`
// entries are read.
template <class T>
static inline uint64_t ReachBitsAt(const double* px, const double* py, int32_t n,
                                   int32_t readable, double x0, double x1, double y0, double y1,
                                   double radiusSq) {
  typedef typename T::D D;
  typedef typename T::M M;
  uint64_t bits = 0;
  for (int32_t i = 0; i < n; i += T::kLanes) {
    D x = {}, y = {};
    if (i + T::kLanes <= readable) {
      memcpy(&x, px + i, sizeof x);
      memcpy(&y, py + i, sizeof y);
    } else {
      for (int k = 0; k < T::kLanes && i + k < n && i + k < readable; ++k) {
        x[k] = px[i + k];
        y[k] = py[i + k];
      }
    }
    const D gx = GapToRange<D>(x, x0, x1);
    const D gy = GapToRange<D>(y, y0, y1);
    bits |= (uint64_t)LaneBits((M)(gx * gx + gy * gy <= radiusSq)) << i;
  }
  return n < 64 ? bits & ((1ull << n) - 1) : bits;
}

// The same for the candidates at slots base .. base + n - 1.
template <class T>
static inline uint64_t ReachBits(const CandidateList* list, int32_t base, int32_t n, double x0,
                                 double x1, double y0, double y1, double radiusSq) {
  return ReachBitsAt<T>(list->x + base, list->y + base, n, kListSlots - base, x0, x1, y0, y1,
                        radiusSq);
}

// Lanes in inB take the second home cell's candidates (slots countA ..
// countA + countB - 1), the others the first one's (0 .. countA - 1); with
// reach.prune, of each only those that can reach the lanes' own pixels, in
// window order.
//
// Why that leaves the bytes as they are: the candidates left out fail the
// mask pass's gap test against a rectangle holding the lanes' pixels of
// every row of the run (lanes past the block's end are never written), so,
// rounding being monotonic, each is beyond the radius for every one of
// those pixels (candidates.h). A pixel's output
// depends only on the points within the radius, and the kept candidates are
// a subsequence of the full list holding all of them, so its first and
// second points within the radius, ties included, are those of the full
// list. When the radius reaches the image diagonal the initial records can
// take part and nothing is left out, as in the mask pass.
template <class T>
static inline void PrepareBlock(const CandidateList* list, int32_t countA, int32_t countB,
                                typename T::M inB, typename T::D x,
                                const BlockReach& reach, BlockLanes<T>* b) {
  typedef typename T::D D;
  typedef typename T::I I;
  typedef typename T::M M;
  const int32_t pad = PaddingSlot(countA + countB);
  int32_t slotA[64], slotB[64];
  int32_t nA = countA, nB = countB;
  if (reach.prune) {
    nA = nB = 0;
    for (uint64_t m = ReachBits<T>(list, 0, countA, reach.a0, reach.a1, reach.y0, reach.y1,
                                   reach.radiusSq);
         m; m &= m - 1)
      slotA[nA++] = LowestBit(m);
    if (countB > 0)
      for (uint64_t m = ReachBits<T>(list, countA, countB, reach.b0, reach.b1, reach.y0,
                                     reach.y1, reach.radiusSq);
           m; m &= m - 1)
        slotB[nB++] = countA + LowestBit(m);
  }
  b->steps = nA > nB ? nA : nB;
  const I inB32 = __builtin_convertvector(inB, I);
  for (int32_t j = 0; j < b->steps; ++j) {
    const int32_t a = j >= nA ? pad : reach.prune ? slotA[j] : j;
    const int32_t c = j >= nB ? pad : reach.prune ? slotB[j] : countA + j;
    const D dx = (inB ? (D){} + list->x[c] : (D){} + list->x[a]) - x;
    b->dx2[j] = dx * dx;
    b->py[j] = inB ? (D){} + list->y[c] : (D){} + list->y[a];
    // The slot as an int32 broadcast widened in the register: a 64-bit
    // broadcast of an int32 would, on 32-bit x86, be built in two halves on
    // the stack and read back as one (a store-forwarding stall).
    b->slot[j] = __builtin_convertvector(inB32 ? (I){} + c : (I){} + a, M);
  }
}

// Nearest-point search for R rows of a prepared block: each lane performs
// exactly the operations of the scalar search (FindNearestCandidates) on
// its own candidates; the rows run side by side, which gives the
// processor independent work. `found` comes last: a point is taken only
// when nearer than the second record, which is never beyond the initial
// distance, and the first record's distance then drops to it or below, so
// some point was taken exactly when d1 ends below the initial distance.
template <class T, int R>
static inline void FindNearestPointsBlock(const BlockLanes<T>* b, const double* y, double diagSq,
                                          int64_t initialSlot, NearestLanes<T>* n) {
  typedef typename T::D D;
  typedef typename T::M M;
  for (int r = 0; r < R; ++r) {
    n[r].d1 = n[r].d2 = (D){} + diagSq;
    n[r].i1 = n[r].i2 = (M){} + initialSlot;
  }
  for (int32_t j = 0; j < b->steps; ++j) {
    const D dx2 = b->dx2[j], py = b->py[j];
    const M slot = b->slot[j];
    for (int r = 0; r < R; ++r) {
      const D dy = py - y[r];
      const D d = dx2 + dy * dy;
      const M nearer2 = d < n[r].d2;  // OfferPoint's gate
      const M nearer1 = d < n[r].d1;  // becomes first
      n[r].d2 = nearer1 ? n[r].d1 : (nearer2 ? d : n[r].d2);
      n[r].i2 = nearer1 ? n[r].i1 : (nearer2 ? slot : n[r].i2);
      n[r].d1 = nearer1 ? d : n[r].d1;
      n[r].i1 = nearer1 ? slot : n[r].i1;
    }
  }
  for (int r = 0; r < R; ++r) n[r].found = (M)(n[r].d1 < diagSq);
}

}  // namespace
}  // namespace velmora

#endif
