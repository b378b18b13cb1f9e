// The candidate-mask pass (see candidates.h), written once over a variant's
// traits T and compiled per instruction set by the kernel files, like the
// pixel kernel: the reach test runs on T::kLanes home cells at a time. The
// scalar variant (TraitsScalar, one cell), and the cells at the lattice's
// edges, test cell by cell with no vector unit: a vector file includes
// lane_ops.h first, the scalar one does not.
#ifndef VELMORA_MASK_LANES_H
#define VELMORA_MASK_LANES_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "candidates.h"
#include "lattice.h"
#include "nearest_points.h"

namespace velmora {
namespace {

// The scalar variant's traits: one cell at a time.
struct TraitsScalar {
  static constexpr int kLanes = 1;
};

static_assert(kWindowCells == 8, "the pass tests window rows of eight cells, offsets 0..7");

// Window offsets 0..7 whose cell centres lie within `slack` of the pixel
// range lo..hi along one axis (a point strays at most |jitter| * pitch from
// its centre); all eight when slack is not a number.
static inline void WindowSpan(int32_t home, int32_t half, double pitch, double centre,
                              double lo, double hi, double slack, int* first, int* last) {
  *first = 0;
  *last = 7;
  if (!(slack < 1e300)) return;
  while (*first <= 7 && (home - kWindowBefore + *first - half) * pitch + centre < lo - slack)
    ++*first;
  while (*last >= *first && (home - kWindowBefore + *last - half) * pitch + centre > hi + slack)
    --*last;
}

// Bit i of a window mask, i = 0 .. 63, as a constant to broadcast: on 32-bit
// x86 the shift would build the 64-bit value in two halves on the stack and
// read it back as one (a store-forwarding stall).
struct WindowBits {
  int64_t bit[64];
};
static constexpr WindowBits MakeWindowBits() {
  WindowBits b = {};
  for (int i = 0; i < 64; ++i) b.bit[i] = (int64_t)(1ull << i);
  return b;
}
static constexpr WindowBits kWindowBits = MakeWindowBits();

// The masks of home cells col .. col + W - 1 of one lattice row at once,
// lane i for cell col + i, whose windows lie inside the lattice: the gap
// test of the cell-by-cell path, window cell by window cell. Consecutive home
// cells' windows are consecutive in memory, so each window offset is one
// load for all W cells.
template <class T>
static inline void InnerMasksLanes(const double* pointX, const double* pointY,
                                   const int32_t* colStart, int32_t cols, int32_t rows,
                                   int32_t row, int32_t col, int dr0, int dr1, double y0, double y1,
                                   double radiusSq, uint64_t* out);
#if defined(VELMORA_LANE_OPS_H)
template <class T>
static inline void InnerMasksLanes(const double* pointX, const double* pointY,
                                   const int32_t* colStart, int32_t cols, int32_t rows,
                                   int32_t row, int32_t col, int dr0, int dr1, double y0, double y1,
                                   double radiusSq, uint64_t* out) {
  typedef typename T::D D;
  typedef typename T::M M;
  D x0, x1;
  for (int i = 0; i < T::kLanes; ++i) {
    x0[i] = colStart[col + i];
    x1[i] = colStart[col + i + 1] - 1;
  }
  M mask = {};
  for (int dr = dr0; dr <= dr1; ++dr) {
    const int64_t r = (int64_t)row - kWindowBefore + dr;
    if (r < 0 || r >= rows) continue;
    const int64_t k = r * cols + col - kWindowBefore;
    // With a two-register permute, the squared y gaps of window columns
    // col - 3 .. col + 11 (entries 0 .. 14: all the lanes reach) from two
    // vectors, entries 0 .. 7 and 7 .. 14.
    D gyA, gyB;
    if constexpr (T::kPermute2) {
      static_assert(T::kLanes == kWindowCells, "two vectors hold the lanes' window entries");
      D yA, yB;
      memcpy(&yA, pointY + k, sizeof yA);
      memcpy(&yB, pointY + k + 7, sizeof yB);
      gyA = GapToRange<D>(yA, y0, y1);
      gyB = GapToRange<D>(yB, y0, y1);
      gyA = gyA * gyA;
      gyB = gyB * gyB;
    }
    for (int dc = 0; dc < kWindowCells; ++dc) {
      D x, gy2;
      memcpy(&x, pointX + k + dc, sizeof x);
      if constexpr (T::kPermute2) {
        gy2 = PickPairLanes(gyA, gyB, dc);  // lane i: entry dc + i
      } else {
        D y;
        memcpy(&y, pointY + k + dc, sizeof y);
        const D gy = GapToRange<D>(y, y0, y1);
        gy2 = gy * gy;
      }
      const D gx = GapToRange<D, D>(x, x0, x1);
      mask |= (M)(gx * gx + gy2 <= radiusSq) & kWindowBits.bit[dr * kWindowCells + dc];
    }
  }
  mask = x0 <= x1 ? mask : (M){};  // a cell no pixel has
  memcpy(out, &mask, sizeof mask);
}
#endif

template <class T>
static void FillCandidateMasksLanes(const SketchParams* params, const double* pointX,
                                    const double* pointY, const int32_t* colStart,
                                    const int32_t* rowStart, int32_t first, int32_t last,
                                    uint64_t* candidates) {
  const int32_t rows = LatticeRows(params);
  const int32_t cols = LatticeCols(params);
  const int32_t width = params->width;
  const int32_t height = params->height;
  const double cy = CentreY(params);
  const double pitch = params->pitch;
  const double radiusSq = params->radius * params->radius;
  const double diagSq = (double)width * width + (double)height * height;
  const bool everyCell = !(radiusSq < diagSq);
  // How far a cell centre can lie from a point that reaches a pixel range:
  // the radius plus the largest displacement, with a pixel of margin. Window
  // rows farther away are not looked at.
  const double slack = everyCell ? 1.0 / 0.0 : params->radius + fabs(params->jitter) * pitch + 2;

  for (int32_t row = first; row < last; ++row) {
    const int32_t y0 = rowStart[row];
    const int32_t y1 = rowStart[row + 1] - 1;
    const double fy0 = y0, fy1 = y1;
    int dr0, dr1;
    WindowSpan(row, params->halfRows, pitch, cy, y0, y1, slack, &dr0, &dr1);
    // Home cells whose windows lie inside the lattice go W at a time; the
    // last group ends on the last such cell, taking again some that the
    // group before it had (the same masks).
    const int32_t lastInner = cols - (kWindowCells - kWindowBefore);
    for (int32_t col = 0; col < cols; ++col) {
      if constexpr (T::kLanes > 1) {
        const int32_t start = col + T::kLanes - 1 <= lastInner ? col : lastInner - T::kLanes + 1;
        if (!everyCell && y0 <= y1 && col >= kWindowBefore && col <= lastInner &&
            start >= kWindowBefore) {
          InnerMasksLanes<T>(pointX, pointY, colStart, cols, rows, row, start, dr0, dr1, fy0,
                             fy1, radiusSq, candidates + (int64_t)row * cols + start);
          col = start + T::kLanes - 1;
          continue;
        }
      }
      const int32_t x0 = colStart[col];
      const int32_t x1 = colStart[col + 1] - 1;
      const double fx0 = x0, fx1 = x1;
      uint64_t mask = 0;
      if (x0 <= x1 && y0 <= y1) {  // some pixel has this home cell
        const int32_t c0 = col - kWindowBefore;
        for (int dr = dr0; dr <= dr1; ++dr) {
          const int32_t r = row - kWindowBefore + dr;
          if (r < 0 || r >= rows) continue;
          uint64_t bits = 0;
          if (everyCell) {
            for (int dc = 0; dc < 8; ++dc) bits |= (uint64_t)(c0 + dc >= 0 && c0 + dc < cols) << dc;
          } else {
            for (int dc = 0; dc < 8; ++dc) {
              const int32_t c = c0 + dc;
              if (c < 0 || c >= cols) continue;
              const int64_t k = (int64_t)r * cols + c;
              const double gx = GapToRange<double>(pointX[k], fx0, fx1);
              const double gy = GapToRange<double>(pointY[k], fy0, fy1);
              bits |= (uint64_t)(gx * gx + gy * gy <= radiusSq) << dc;
            }
          }
          mask |= bits << (dr * 8);
        }
      }
      candidates[(int64_t)row * cols + col] = mask;
    }
  }
}

}  // namespace
}  // namespace velmora

#endif
