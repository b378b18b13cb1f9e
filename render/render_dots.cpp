#include "render_dots.h"

#include <stdio.h>

#include <atomic>

#include "candidates.h"
#include "composite.h"
#include "dot_color.h"
#include "dot_kernels.h"
#include "nearest_points.h"
#include "parallel_rows.h"

namespace velmora {

// Scalar kernel: one image row, one home cell's run of pixels at a time.
static void RenderOneRowScalar(const SketchParams* p, const Lattice* lat, const PixelRect* out,
                               int32_t y) {
  const double fy = y;
  const int32_t homeRow = HomeRow(p, fy);
  const uint64_t* masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  uint32_t* px = RectPixel(out, out->x0, y);
  CandidateList list;
  int32_t x = out->x0;
  while (x < out->x1) {
    const int32_t homeCol = HomeCol(p, x);
    const int32_t cellEnd = lat->colStart[homeCol + 1];
    const int32_t end = cellEnd < out->x1 ? cellEnd : out->x1;
    GatherCandidates(p, lat, masks[homeCol], homeRow, homeCol, &list);
    for (; x < end; ++x, ++px) {
      const NearestPoints n = FindNearestCandidates(p, &list, x, fy);
      uint32_t stroke = (uint32_t)p->backColor, cov = 0;
      if (n.found) ComputeDotPixel(p, lat->dotColor, x, fy, &n, &stroke, &cov);
      StorePixel(px, CompositePixel(p, LoadPixel(px), stroke, cov));
    }
  }
}

void RenderRowScalar(const SketchParams* p, const Lattice* lat, const PixelRect* out, int32_t y,
                     int32_t count) {
  for (int32_t r = 0; r < count; ++r) RenderOneRowScalar(p, lat, out, y + r);
}

#ifdef VELMORA_TEST_HOOKS
static std::atomic<uint64_t> gRangePathHits[kRangePathCount];
void CountRangePath(RangePath path) {
  gRangePathHits[path].fetch_add(1, std::memory_order_relaxed);
}
uint64_t RangePathHits(RangePath path) { return gRangePathHits[path].load(); }
#endif

#ifdef VELMORA_HIGHLIGHT_STATS
static std::atomic<uint64_t> gHighlightLanes{0}, gHighlightWide{0}, gHighlightExact{0};
void CountHighlightLanes(unsigned insideBits, unsigned exactBits) {
  gHighlightLanes.fetch_add((uint64_t)__builtin_popcount(insideBits), std::memory_order_relaxed);
  gHighlightExact.fetch_add((uint64_t)__builtin_popcount(exactBits), std::memory_order_relaxed);
}
void CountWideBoundLanes(unsigned bits) {
  gHighlightWide.fetch_add((uint64_t)__builtin_popcount(bits), std::memory_order_relaxed);
}
static struct HighlightReport {
  ~HighlightReport() {
    fprintf(stderr, "highlight lanes: %llu, double-precision bound: %llu, exact power: %llu\n",
            (unsigned long long)gHighlightLanes.load(), (unsigned long long)gHighlightWide.load(),
            (unsigned long long)gHighlightExact.load());
  }
} highlightReport;
#endif

// RGBA images: a band's rows are turned into BGRA just before the kernel
// renders them and back right after, while they are in the cache, so the
// kernels read and write one order only and no pass over the whole image
// is added.
static void SwapBandRB(const PixelRect* out, int32_t y, int32_t end) {
  const int32_t count = out->x1 - out->x0;
  for (; y < end; ++y) {
    uint32_t* row = RectPixel(out, out->x0, y);
    for (int32_t i = 0; i < count; ++i) StorePixel(row + i, SwapRB(LoadPixel(row + i)));
  }
}

void RenderDots(const SketchParams* params, const Lattice* lattice, const PixelRect* out) {
  const int32_t y0 = out->y0, y1 = out->y1;
  if (y1 <= y0 || out->x1 <= out->x0) return;
  const RowKernel kernel = ChosenDotKernel().row;
  // Bands of rows: the vector kernels prepare each block's candidates once
  // for all the rows of a band that share a home row. With many home rows a
  // band is one home row; with few (large dots), bands of kBandRows rows
  // keep every thread busy.
  const int32_t firstHome = HomeRow(params, y0);
  const int32_t homeRows = HomeRow(params, y1 - 1) - firstHome + 1;
  const bool byHomeRow = homeRows >= 64;
  const int32_t height = y1 - y0;
  const int32_t bands = byHomeRow ? homeRows : height / kBandRows + (height % kBandRows != 0);
  ParallelRows(bands, [&](int32_t first, int32_t last) {
  for (int32_t band = first; band < last; ++band) {
    int32_t y, end;
    if (byHomeRow) {
      y = lattice->rowStart[firstHome + band];
      end = lattice->rowStart[firstHome + band + 1];
      if (y < y0) y = y0;
      if (end > y1) end = y1;
    } else {
      y = y0 + band * kBandRows;
      end = y1 - y < kBandRows ? y1 : y + kBandRows;
    }
    if (y >= end) continue;
    if (params->swapRB) SwapBandRB(out, y, end);
    kernel(params, lattice, out, y, end - y);
    if (params->swapRB) SwapBandRB(out, y, end);
  }
  });
}

}  // namespace velmora
