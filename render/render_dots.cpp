#include "render_dots.h"

#include <stdio.h>

#include <atomic>

#include "candidates.h"
#include "composite.h"
#include "dot_color.h"
#include "dot_kernels.h"
#include "dot_variants.h"
#include "nearest_points.h"
#include "parallel_rows.h"

namespace velmora {

// Scalar kernel: one image row, one home cell's run of pixels at a time.
static void RenderOneRowScalar(const SketchParams* p, const Lattice* lat, uint32_t* pixels,
                               int32_t y) {
  const int32_t width = p->width;
  const double fy = y;
  const int32_t homeRow = HomeRow(p, fy);
  const uint64_t* masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  uint32_t* row = pixels + (size_t)y * width;
  CandidateList list;
  int32_t x = 0;
  while (x < width) {
    const int32_t homeCol = HomeCol(p, x);
    const int32_t end = lat->colStart[homeCol + 1];
    GatherCandidates(p, lat, masks[homeCol], homeRow, homeCol, &list);
    for (; x < end; ++x) {
      const NearestPoints n = FindNearestCandidates(p, &list, x, fy);
      uint32_t stroke = (uint32_t)p->backColor, cov = 0;
      if (n.found) ComputeDotPixel(p, lat->dotColor, x, fy, &n, &stroke, &cov);
      row[x] = CompositePixel(p, row[x], stroke, cov);
    }
  }
}

void RenderRowScalar(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                     int32_t count) {
  for (int32_t r = 0; r < count; ++r) RenderOneRowScalar(p, lat, pixels, y + r);
}

static bool exactHighlight = false;

void ForceExactHighlight(bool on) { exactHighlight = on; }
bool ExactHighlightForced() { return exactHighlight; }

#ifdef VELMORA_HIGHLIGHT_STATS
static std::atomic<uint64_t> highlightLanes{0}, highlightWide{0}, highlightExact{0};
void CountHighlightLanes(unsigned insideBits, unsigned exactBits) {
  highlightLanes.fetch_add((uint64_t)__builtin_popcount(insideBits), std::memory_order_relaxed);
  highlightExact.fetch_add((uint64_t)__builtin_popcount(exactBits), std::memory_order_relaxed);
}
void CountWideBoundLanes(unsigned bits) {
  highlightWide.fetch_add((uint64_t)__builtin_popcount(bits), std::memory_order_relaxed);
}
void HighlightLaneCounts(uint64_t* lanes, uint64_t* exact) {
  *lanes = highlightLanes.load();
  *exact = highlightExact.load();
}
static struct HighlightReport {
  ~HighlightReport() {
    fprintf(stderr, "highlight lanes: %llu, double-precision bound: %llu, exact power: %llu\n",
            (unsigned long long)highlightLanes.load(), (unsigned long long)highlightWide.load(),
            (unsigned long long)highlightExact.load());
  }
} highlightReport;
#endif

// RGBA images: a band's rows are turned into BGRA just before the kernel
// renders them and back right after, while they are in the cache, so the
// kernels read and write one order only and no pass over the whole image
// is added.
static void SwapBandRB(uint32_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i) row[i] = SwapRB(row[i]);
}

void RenderDots(const SketchParams* params, const Lattice* lattice, uint32_t* pixels) {
  const int32_t height = params->height;
  if (height <= 0 || params->width <= 0) return;
  const RowKernel kernel = ChosenDotKernel().row;
  // Bands of rows: the vector kernels prepare each block's candidates once
  // for all the rows of a band that share a home row. With many home rows a
  // band is one home row; with few (large dots), bands of kBandRows rows
  // keep every thread busy.
  const int32_t firstHome = HomeRow(params, 0.0);
  const int32_t homeRows = HomeRow(params, height - 1) - firstHome + 1;
  const bool byHomeRow = homeRows >= 64;
  const int32_t bands = byHomeRow ? homeRows : height / kBandRows + (height % kBandRows != 0);
  ParallelRows(bands, [&](int32_t first, int32_t last) {
  for (int32_t band = first; band < last; ++band) {
    int32_t y, end;
    if (byHomeRow) {
      y = lattice->rowStart[firstHome + band];
      end = lattice->rowStart[firstHome + band + 1];
    } else {
      y = band * kBandRows;
      end = height - y < kBandRows ? height : y + kBandRows;
    }
    if (y >= end) continue;
    uint32_t* const rows = pixels + (size_t)y * params->width;
    const size_t words = (size_t)(end - y) * params->width;
    if (params->swapRB) SwapBandRB(rows, words);
    kernel(params, lattice, pixels, y, end - y);
    if (params->swapRB) SwapBandRB(rows, words);
  }
  });
}

}  // namespace velmora
