// The pixel kernel's variants, one per instruction set (the list is in
// cmake/VelmoraKernels.cmake; render/dot_kernel.cpp is compiled once per
// row), and the one the process renders with.
#ifndef VELMORA_DOT_KERNELS_H
#define VELMORA_DOT_KERNELS_H

#include <stdint.h>

#include "lattice.h"
#include "sketch_params.h"

namespace velmora {

// Image rows per call of a row kernel when bands are not home rows.
constexpr int32_t kBandRows = 8;

// Renders image rows y .. y + count - 1 of the rectangle (its columns
// only).
typedef void (*RowKernel)(const SketchParams* p, const Lattice* lat, const PixelRect* out,
                          int32_t y, int32_t count);

// out[i] = PortablePow(x[i], y), as the kernel's shading computes it.
typedef void (*PowKernel)(const double* x, int32_t n, double y, double* out);

// out[i] = the shading's estimate of sqrt(s[i]), 0 <= s[i] <= 2^60.
typedef void (*RootKernel)(const double* s, int32_t n, double* out);

// out[i] = the coverage of a pixel inside its dot at squared distance d1[i]
// (d1[i] <= radius^2, radius below 4000), as the kernel computes it
// without shading: equal to the reference's as far as trunc(out[i] kCoverageFull).
typedef void (*CoverageKernel)(const double* d1, int32_t n, double radius, double* out);

// The two ends of the lit value of channel value q[i] (0..kChannelMax) at
// squared distance d1[i] (0..radius^2) that a kernel's single-precision
// shading takes; false where the kernel has none or does not take it for p.
typedef bool (*LitEndsKernel)(const SketchParams* p, const double* d1, const int32_t* q,
                              int32_t n, double* lo, double* hi);

// FillCandidateMasks in the kernel's instruction set, lattice rows first ..
// last - 1.
typedef void (*MaskKernel)(const SketchParams* p, const double* pointX, const double* pointY,
                           const int32_t* colStart, const int32_t* rowStart, int32_t first,
                           int32_t last, uint64_t* candidates);

struct DotKernel {
  const char* name;  // as VELMORA_KERNEL names it
  int lanes;         // pixels per step
  RowKernel row;
  PowKernel pow;
  MaskKernel masks;
  RootKernel root;
  double rootError;  // the root estimate's relative error bound
  CoverageKernel coverage;
  LitEndsKernel litEnds;  // null where the kernel has no single-precision shading
};

// The variant every render of this process uses: the widest one the CPU
// runs, or the narrower one VELMORA_KERNEL names. Chosen on the first call.
const DotKernel& ChosenDotKernel();

// The scalar variant's row kernel (render_dots.cpp).
void RenderRowScalar(const SketchParams* p, const Lattice* lat, const PixelRect* out, int32_t y,
                     int32_t count);

}  // namespace velmora

#endif
