#include "render_dots.h"

#include <stdio.h>

#include <atomic>

#include "candidates.h"
#include "composite.h"
#include "dot_color.h"
#include "dot_kernels.h"
#include "nearest_points.h"
#include "portable_pow.h"

namespace velmora {

// Scalar kernel: one image row, one home cell's run of pixels at a time.
static void RenderOneRowScalar(const SketchParams* p, const Lattice* lat, uint32_t* pixels,
                               int32_t y) {
  const int32_t width = p->width;
  const double cx = (width - 1) * 0.5;
  const double cy = (p->height - 1) * 0.5;
  const double fy = y;
  const int32_t homeRow = HomeCell(fy, cy, p->pitch, p->halfRows);
  const uint64_t* masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  uint32_t* row = pixels + (size_t)y * width;
  CandidateList list;
  int32_t x = 0;
  while (x < width) {
    const int32_t homeCol = HomeCell(x, cx, p->pitch, p->halfCols);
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

static void PowRowScalar(const double* x, int32_t n, double y, double* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = PortablePow(x[i], y);
}

static int forcedVariant = -1;
static bool exactHighlight = false;

void ForceExactHighlight(bool on) { exactHighlight = on; }
bool ExactHighlightForced() { return exactHighlight; }

#ifdef VELMORA_HIGHLIGHT_STATS
static std::atomic<uint64_t> highlightLanes{0}, highlightExact{0};
void CountHighlightLanes(unsigned insideBits, unsigned exactBits) {
  highlightLanes.fetch_add((uint64_t)__builtin_popcount(insideBits), std::memory_order_relaxed);
  highlightExact.fetch_add((uint64_t)__builtin_popcount(exactBits), std::memory_order_relaxed);
}
void HighlightLaneCounts(uint64_t* lanes, uint64_t* exact) {
  *lanes = highlightLanes.load();
  *exact = highlightExact.load();
}
static struct HighlightReport {
  ~HighlightReport() {
    fprintf(stderr, "highlight lanes: %llu, exact power: %llu\n",
            (unsigned long long)highlightLanes.load(), (unsigned long long)highlightExact.load());
  }
} highlightReport;
#endif

// __builtin_cpu_init is idempotent; calling it makes the test safe even
// before the library's static constructors have run (a DLL on Windows).
static bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
static bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

// Narrowest first; the render takes the last one the CPU supports.
static const DotKernel kKernels[] = {
    {"scalar", RenderRowScalar, PowRowScalar, FillCandidateMasks_sse2, nullptr},
    {"sse2", RenderRow_sse2, PowRow_sse2, FillCandidateMasks_sse2, nullptr},
    {"avx2", RenderRow_avx2, PowRow_avx2, FillCandidateMasks_avx2, HasAvx2},
    {"avx512", RenderRow_avx512, PowRow_avx512, FillCandidateMasks_avx512, HasAvx512},
};

int DotVariantCount() { return (int)(sizeof kKernels / sizeof kKernels[0]); }
bool DotVariantSupported(int v) {
  return v >= 0 && v < DotVariantCount() && (!kKernels[v].supported || kKernels[v].supported());
}
const char* DotVariantName(int v) { return kKernels[v].name; }
void ForceDotVariant(int v) { forcedVariant = v; }
void DotVariantPow(int v, const double* x, int32_t n, double y, double* out) {
  kKernels[v].pow(x, n, y, out);
}

// The widest variant the CPU runs, unless a test forced one.
static const DotKernel& ChooseKernel() {
  if (forcedVariant >= 0) return kKernels[forcedVariant];
  for (int v = DotVariantCount() - 1; v > 0; --v)
    if (DotVariantSupported(v)) return kKernels[v];
  return kKernels[0];
}

void FillCandidateMasks(const SketchParams* params, const double* pointX, const double* pointY,
                        const int32_t* colStart, const int32_t* rowStart, uint64_t* candidates) {
  ChooseKernel().masks(params, pointX, pointY, colStart, rowStart, candidates);
}

void RenderDots(const SketchParams* params, const Lattice* lattice, uint32_t* pixels) {
  const int32_t height = params->height;
  if (height <= 0 || params->width <= 0) return;
  const RowKernel kernel = ChooseKernel().row;
  // Bands of rows: the vector kernels prepare each block's candidates once
  // for all the rows of a band that share a home row. With many home rows a
  // band is one home row; with few (large dots), bands of kBandRows rows
  // keep every thread busy.
  const double cy = (height - 1) * 0.5;
  const int32_t firstHome = HomeCell(0.0, cy, params->pitch, params->halfRows);
  const int32_t homeRows =
      HomeCell((double)(height - 1), cy, params->pitch, params->halfRows) - firstHome + 1;
  const bool byHomeRow = homeRows >= 64;
  const int32_t bands = byHomeRow ? homeRows : height / kBandRows + (height % kBandRows != 0);
#pragma omp parallel for schedule(static)
  for (int32_t band = 0; band < bands; ++band) {
    int32_t y, end;
    if (byHomeRow) {
      y = lattice->rowStart[firstHome + band];
      end = lattice->rowStart[firstHome + band + 1];
    } else {
      y = band * kBandRows;
      end = height - y < kBandRows ? height : y + kBandRows;
    }
    if (y < end) kernel(params, lattice, pixels, y, end - y);
  }
}

}  // namespace velmora
