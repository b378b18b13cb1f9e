// One pixel kernel variant: compiled once per row of the variant list
// (cmake/VelmoraKernels.cmake) with that row's instruction set, as
// VELMORA_KERNEL_ID. A vector row names its traits type
// (VELMORA_KERNEL_TRAITS, lane_ops.h), which carries the lane count and
// the capabilities the generic lane code picks its steps by. The scalar
// row names none: plain C++, no vector intrinsics, so it builds on every
// processor.
#include "dot_kernels.h"

#ifdef VELMORA_KERNEL_TRAITS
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

#ifdef VELMORA_KERNEL_TRAITS
typedef VELMORA_KERNEL_TRAITS Traits;

void RenderRow(const SketchParams* p, const Lattice* lat, const PixelRect* out, int32_t y,
               int32_t count) {
  RenderBandLanes<Traits>(p, lat, out, y, count);
}

void PowRow(const double* x, int32_t n, double y, double* out) {
  PowRowLanes<Traits>(x, n, y, out);
}

void RootRow(const double* s, int32_t n, double* out) {
  MapRowLanes<Traits>(s, n, out, [](Traits::D v, Traits::M) { return RootEstimateLanes(v); });
}
constexpr double kRootError = Traits::kRootError;

void CoverageRow(const double* d1, int32_t n, double radius, double* out) {
  MapRowLanes<Traits>(d1, n, out, [radius](Traits::D v, Traits::M use) {
    return CoverageLanes<Traits>(radius, v, use);
  });
}

// The single-precision shading's two ends (variants with kNarrowShade).
template <class T>
bool NarrowLitEndsRow(const SketchParams* p, const double* d1, const int32_t* q, int32_t n,
                      double* lo, double* hi) {
  constexpr int kNarrow = 2 * T::kLanes;
  const HighlightPlan plan = MakeHighlightPlan(
      p->shininess, p->ambient + p->diffuse + p->specular, p->radius, T::kRootError);
  const NarrowShade s = MakeNarrowShade(p, plan);
  if (!s.on) return false;
  for (int32_t i = 0; i < n; i += kNarrow) {
    typename T::F r = {};
    typename T::FI c = {};
    for (int k = 0; k < kNarrow && i + k < n; ++k) {
      r[k] = (float)(p->radius * p->radius - d1[i + k]);
      c[k] = q[i + k];
    }
    typename T::F l, h;
    NarrowLitLanes<T>(NarrowLightLanes<T>(s, r), c, &l, &h);
    for (int k = 0; k < kNarrow && i + k < n; ++k) {
      lo[i + k] = l[k];
      hi[i + k] = h[k];
    }
  }
  return true;
}

template <class T>
constexpr LitEndsKernel LitEndsOf() {
  if constexpr (T::kNarrowShade)
    return NarrowLitEndsRow<T>;
  else
    return nullptr;
}
constexpr LitEndsKernel LitEndsRow = LitEndsOf<Traits>();
constexpr int kLanes = Traits::kLanes;
#else
typedef TraitsScalar Traits;
constexpr int kLanes = 1;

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
  FillCandidateMasksLanes<Traits>(p, pointX, pointY, colStart, rowStart, first, last, candidates);
}

}  // namespace

extern const DotKernel VELMORA_CAT(kDotKernel_, VELMORA_KERNEL_ID);
const DotKernel VELMORA_CAT(kDotKernel_, VELMORA_KERNEL_ID) = {
    VELMORA_STR(VELMORA_KERNEL_ID), kLanes, RenderRow, PowRow, FillMasks, RootRow, kRootError,
    CoverageRow, LitEndsRow};

}  // namespace velmora
