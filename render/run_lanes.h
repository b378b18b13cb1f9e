// The row kernel of RenderDots over W pixels at a time: the run driver
// that walks a band's rows and blocks through the search and colour stages.
// Included by one source file per instruction set, each compiled for its
// own target, so the same source becomes every vector variant.
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_RUN_LANES_H
#define VELMORA_RUN_LANES_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "candidates.h"
#include "color_lanes.h"
#include "composite.h"
#include "dot_color.h"
#include "lattice.h"
#include "search_lanes.h"

namespace velmora {
namespace {

// W pixels pixel by pixel after the lane search, radius 4000 and above
// (where a mixed channel can leave the int32 range): each lane's records go
// through the scalar rules, ComputeDotPixel and CompositePixel.
template <class T>
static inline void RenderLanesScalar(const SketchParams* p, const Lattice* lat,
                                     const CandidateList* list, const NearestLanes<T>& n,
                                     typename T::D fx, double fy, uint32_t* out,
                                     int lanes) {
  for (int i = 0; i < lanes; ++i) {
    uint32_t stroke = (uint32_t)p->backColor, c = 0;
    if (n.found[i]) {
      const int32_t a = (int32_t)n.i1[i], b = (int32_t)n.i2[i];
      NearestPoints r;
      r.found = true;
      r.first = {list->cell[a], list->x[a], list->y[a], n.d1[i]};
      r.second = {list->cell[b], list->x[b], list->y[b], n.d2[i]};
      ComputeDotPixel(p, lat->dotColor, fx[i], fy, &r, &stroke, &c);
    }
    StorePixel(out + i, CompositePixel(p, LoadPixel(out + i), stroke, c));
  }
}

// What a run keeps for all its blocks, made once per run.
template <class T>
struct RunConsts {
  double diagSq;
  const uint64_t* masks;  // the home row's candidate masks
  typename T::D ramp;  // 0, 1, .., W - 1
  // Below radius 4000 every mixed channel stays well inside the int32
  // range, where the lane conversions equal TruncToInt32; beyond it the
  // colour work goes pixel by pixel.
  bool vectorColors;
  HighlightPlan plan;
  NarrowShade narrow;
  ColorConsts<T> colors;
};

template <class T>
static inline RunConsts<T> MakeRunConsts(const SketchParams* p, const Lattice* lat,
                                         int32_t homeRow) {
  RunConsts<T> k;
  k.diagSq = (double)p->width * p->width + (double)p->height * p->height;
  k.masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  for (int i = 0; i < T::kLanes; ++i) k.ramp[i] = i;
  k.vectorColors = p->radius < 4000;
  k.plan = MakeHighlightPlan(p->shininess, p->ambient + p->diffuse + p->specular, p->radius,
                             T::kRootError);
  k.narrow = T::kNarrowShade ? MakeNarrowShade(p, k.plan) : NarrowShade{};
  k.colors = MakeColorConsts<T>(p, k.diagSq);
  return k;
}

// The candidate list of a run's current block. Blocks of W pixels run
// across home cell boundaries; a block spans at most two home cells (it
// ends early at a third): the first one's candidates take the list's first
// slots, the second's follow. The list keeps the last block's cells: a
// block that starts in the same first cell keeps its candidates, one that
// starts in the last block's second cell moves them to the front, rather
// than gathering them again.
struct RunList {
  CandidateList list;
  int32_t colA = -1, countA = 0, colB = -1, countB = 0;
  bool smallEnds = false;  // a small list's padding and initial slots hold theirs
};

// A block's pixels as its candidates see them.
template <class T>
struct BlockCells {
  int32_t end;  // one past the block's last pixel column
  typename T::M inB;  // the lanes of the second home cell
  bool small;
  int64_t initialSlot;
};

// The candidates of the block of pixels x .. (at most) x + W - 1 (before
// xEnd), home column homeCol, into the run's list and prepared for the
// search.
template <class T>
static inline BlockCells<T> GatherBlock(const SketchParams* p, const Lattice* lat,
                                        const RunConsts<T>& k, int32_t homeRow,
                                        int32_t homeCol, int32_t x, int32_t xEnd,
                                        typename T::D fx, RunList* run, BlockReach* reach,
                                        BlockLanes<T>* block) {
  CandidateList* list = &run->list;
  const int32_t endA = lat->colStart[homeCol + 1];
  BlockCells<T> cells;
  cells.end = x + T::kLanes < xEnd ? x + T::kLanes : xEnd;
  int32_t countA;
  bool keepB = false;
  if (homeCol == run->colA) {
    countA = run->countA;
    keepB = true;
  } else if (homeCol == run->colB) {
    countA = run->countB;
    MoveCandidatesToFront(list, run->countA, countA);
  } else {
    countA = GatherCandidatesAt(p, lat, k.masks[homeCol], homeRow, homeCol, list, 0);
  }
  int32_t countB = 0;
  cells.inB = (typename T::M){};
  const bool hasB = endA < cells.end;
  reach->a0 = x;
  reach->a1 = (hasB ? endA : cells.end) - 1;
  if (hasB) {
    countB = keepB && run->colB == homeCol + 1
                 ? run->countB
                 : GatherCandidatesAt(p, lat, k.masks[homeCol + 1], homeRow, homeCol + 1, list,
                                      countA);
    const int32_t endB = lat->colStart[homeCol + 2];
    if (endB < cells.end) cells.end = endB;
    cells.inB = fx >= (double)endA;
    reach->b0 = endA;
    reach->b1 = cells.end - 1;
  }
  run->colA = homeCol;
  run->countA = countA;
  run->colB = hasB ? homeCol + 1 : -1;
  run->countB = countB;
  // A small list's ends stay as written from one small list to the next:
  // its candidates never reach them, a large list's may.
  const int32_t listed = countA + countB;
  cells.small = SmallList(listed);
  if (!(cells.small && run->smallEnds)) SetListEnds(p, lat, list, listed);
  run->smallEnds = cells.small;
  cells.initialSlot = InitialSlot(listed);
  PrepareBlock<T>(list, countA, countB, cells.inB, fx, *reach, block);
  return cells;
}

// R rows of a prepared block (first pixel column x) from image row y on:
// searched side by side, then rendered into the rectangle.
template <class T, int R>
__attribute__((always_inline)) static inline void RenderBlockRows(
    const SketchParams* p, const Lattice* lat, const RunConsts<T>& k, const CandidateList* list,
    const BlockCells<T>& cells, const BlockLanes<T>* block, typename T::D fx, int32_t y,
    const PixelRect* out, int32_t x, int lanes) {
  double fy[R];
  for (int i = 0; i < R; ++i) fy[i] = y + i;
  NearestLanes<T> n[R];
  // Search in groups of as many rows as the variant's registers hold the
  // records of (four rows' fill AVX-512's 32, two rows' the 16 of AVX2,
  // one row's the eight of 32-bit x86).
  constexpr int kSearchRows = T::kSearchRows;
  constexpr int kWhole = R - R % kSearchRows;
  for (int g = 0; g < kWhole; g += kSearchRows)
    FindNearestPointsBlock<T, kSearchRows>(block, fy + g, k.diagSq, cells.initialSlot, n + g);
  if constexpr (R % kSearchRows != 0)
    FindNearestPointsBlock<T, R % kSearchRows>(block, fy + kWhole, k.diagSq, cells.initialSlot,
                                               n + kWhole);
  if (k.vectorColors) {
    RenderRowsFast<T, R>(p, list, cells.small, n, fx, y, &k.plan, k.narrow, k.colors, out, x,
                         lanes);
  } else {
    CountRangePath(kPathPixelColors);
    for (int i = 0; i < R; ++i)
      RenderLanesScalar<T>(p, lat, list, n[i], fx, fy[i], RectPixel(out, x, y + i), lanes);
  }
}

// The count rows of a prepared block from image row y on, in groups:
// eight rows at a time (nine where one would be left alone), then four, a
// pair, one. Eight rows' geometry side by side keeps more roots and
// divisions in flight: plain and shaded measured 3 to 5 % faster than with
// groups of four (AVX2 and AVX-512; SSE2 keeps groups of four), and a lone
// row has little to overlap (plain 2 % faster with nine, as its runs have 8
// or 9 rows).
template <class T>
__attribute__((always_inline)) static inline void RenderBlock(
    const SketchParams* p, const Lattice* lat, const RunConsts<T>& k, const CandidateList* list,
    const BlockCells<T>& cells, const BlockLanes<T>* block, typename T::D fx, int32_t y,
    int32_t count, const PixelRect* out, int32_t x, int lanes) {
  int32_t r = 0;
  const auto rows = [&](auto group) __attribute__((always_inline)) {
    constexpr int R = decltype(group)::value;
    RenderBlockRows<T, R>(p, lat, k, list, cells, block, fx, y + r, out, x, lanes);
    r += R;
  };
  if constexpr (T::kRowGroup >= 8) {
    while (r + 8 <= count) {
      if (count - r == 9)
        rows(std::integral_constant<int, 9>());
      else
        rows(std::integral_constant<int, 8>());
    }
  }
  while (r + 4 <= count) rows(std::integral_constant<int, 4>());
  if (r + 2 <= count) rows(std::integral_constant<int, 2>());
  if (r < count) rows(std::integral_constant<int, 1>());
}

// Image rows y .. y + count - 1 of the rectangle, all with home row
// homeRow, W pixels at a time: each block's candidates are gathered and
// prepared once for all the rows.
template <class T>
static void RenderRunLanes(const SketchParams* p, const Lattice* lat, const PixelRect* out,
                           int32_t homeRow, int32_t y, int32_t count) {
  const RunConsts<T> k = MakeRunConsts<T>(p, lat, homeRow);
  RunList run;
  BlockLanes<T> block;
  BlockReach reach;
  reach.b0 = reach.b1 = 0;
  reach.y0 = y;
  reach.y1 = y + count - 1;
  reach.radiusSq = k.colors.radiusSq;
  // Leaving candidates out costs a test per candidate and block; it saves
  // search steps where a block covers a small part of its cells, and next
  // to nothing where cells are about as wide as a block (measured).
  reach.prune = reach.radiusSq < k.diagSq && p->pitch >= 1.5 * T::kLanes;
  // The home column of x, followed along the row through the cells' pixel
  // ranges (colStart[c] <= x < colStart[c + 1]) instead of a division per block.
  int32_t homeCol = HomeCol(p, out->x0);
  for (int32_t x = out->x0; x < out->x1;) {
    while (lat->colStart[homeCol + 1] <= x) ++homeCol;
    const typename T::D fx = (double)x + k.ramp;
    const BlockCells<T> cells =
        GatherBlock<T>(p, lat, k, homeRow, homeCol, x, out->x1, fx, &run, &reach, &block);
    RenderBlock<T>(p, lat, k, &run.list, cells, &block, fx, y, count, out, x, cells.end - x);
    x = cells.end;
  }
}

// Image rows y .. y + count - 1, split into runs that share a home row.
template <class T>
static void RenderBandLanes(const SketchParams* p, const Lattice* lat, const PixelRect* out,
                            int32_t y, int32_t count) {
  const int32_t end = y + count;
  while (y < end) {
    const int32_t homeRow = HomeRow(p, y);
    int32_t runEnd = lat->rowStart[homeRow + 1];
    if (runEnd > end) runEnd = end;
    RenderRunLanes<T>(p, lat, out, homeRow, y, runEnd - y);
    y = runEnd;
  }
}

}  // namespace
}  // namespace velmora

#endif
