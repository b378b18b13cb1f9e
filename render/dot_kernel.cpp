// One pixel kernel variant: compiled once per row of the variant list
// (cmake/VelmoraKernels.cmake) with that row's instruction set, as
// VELMORA_KERNEL_ID with VELMORA_KERNEL_LANES pixels per step. Lanes 1 is
// the scalar variant: plain C++, no vector intrinsics, so it builds on
// every processor.
#include "dot_kernels.h"

#if VELMORA_KERNEL_LANES > 1
#include "run_lanes.h"
#else
#include <math.h>

#include "dot_color.h"
#include "portable_pow.h"
#endif
#include "mask_lanes.h"

#define VELMORA_CAT2(a, b) a##b
#define VELMORA_CAT(a, b) VELMORA_CAT2(a, b)
#define VELMORA_STR2(a) #a
#define VELMORA_STR(a) VELMORA_STR2(a)

namespace velmora {
namespace {

constexpr int kLanes = VELMORA_KERNEL_LANES;

#if VELMORA_KERNEL_LANES > 1
void RenderRow(const SketchParams* p, const Lattice* lat, const PixelRect* out, int32_t y,
               int32_t count) {
  RenderBandLanes<kLanes>(p, lat, out, y, count);
}

void PowRow(const double* x, int32_t n, double y, double* out) {
  PowRowLanes<kLanes>(x, n, y, out);
}

void RootRow(const double* s, int32_t n, double* out) {
  MapRowLanes<kLanes>(s, n, out, [](Lanes<kLanes>::D v, Lanes<kLanes>::M) {
    return RootEstimateLanes(v);
  });
}
constexpr double kRootError = kRootEstimateError<kLanes>;

void CoverageRow(const double* d1, int32_t n, double radius, double* out) {
  MapRowLanes<kLanes>(d1, n, out, [radius](Lanes<kLanes>::D v, Lanes<kLanes>::M use) {
    return CoverageLanes<kLanes>(radius, v, use);
  });
}

#ifdef __AVX512F__
bool LitEndsRow(const SketchParams* p, const double* d1, const int32_t* q, int32_t n, double* lo,
                double* hi) {
  const HighlightPlan plan = MakeHighlightPlan(
      p->shininess, p->ambient + p->diffuse + p->specular, p->radius, kRootEstimateError<kLanes>);
  const NarrowShade s = MakeNarrowShade(p, plan);
  if (!s.on) return false;
  for (int32_t i = 0; i < n; i += 16) {
    NarrowF r = {};
    NarrowI c = {};
    for (int k = 0; k < 16 && i + k < n; ++k) {
      r[k] = (float)(p->radius * p->radius - d1[i + k]);
      c[k] = q[i + k];
    }
    NarrowF l, h;
    NarrowLitLanes(NarrowLightLanes(s, r), c, &l, &h);
    for (int k = 0; k < 16 && i + k < n; ++k) {
      lo[i + k] = l[k];
      hi[i + k] = h[k];
    }
  }
  return true;
}
#else
constexpr LitEndsKernel LitEndsRow = nullptr;
#endif
#else
// The scalar row kernel is RenderDots' own (render_dots.cpp).
const RowKernel RenderRow = RenderRowScalar;

void PowRow(const double* x, int32_t n, double y, double* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = PortablePow(x[i], y);
}

// The scalar shading takes the rounded root.
void RootRow(const double* s, int32_t n, double* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = sqrt(s[i]);
}
constexpr double kRootError = 0x1p-53;

void CoverageRow(const double* d1, int32_t n, double radius, double* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = RimCoverage(radius, sqrt(d1[i]));
}
constexpr LitEndsKernel LitEndsRow = nullptr;
#endif

void FillMasks(const SketchParams* p, const double* pointX, const double* pointY,
               const int32_t* colStart, const int32_t* rowStart, int32_t first, int32_t last,
               uint64_t* candidates) {
  FillCandidateMasksLanes<kLanes>(p, pointX, pointY, colStart, rowStart, first, last, candidates);
}

}  // namespace

extern const DotKernel VELMORA_CAT(kDotKernel_, VELMORA_KERNEL_ID);
const DotKernel VELMORA_CAT(kDotKernel_, VELMORA_KERNEL_ID) = {
    VELMORA_STR(VELMORA_KERNEL_ID), kLanes, RenderRow, PowRow, FillMasks, RootRow, kRootError,
    CoverageRow, LitEndsRow};

}  // namespace velmora
