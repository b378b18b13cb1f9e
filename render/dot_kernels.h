// The row kernels of RenderDots, one per instruction set, and the table the
// render picks from at run time.
#ifndef VELMORA_DOT_KERNELS_H
#define VELMORA_DOT_KERNELS_H

#include <stdint.h>

#include "lattice.h"
#include "sketch_params.h"

namespace velmora {

// Image rows per call of a row kernel when bands are not home rows.
constexpr int32_t kBandRows = 8;

// Renders image rows y .. y + count - 1.
typedef void (*RowKernel)(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                          int32_t count);

// out[i] = PortablePow(x[i], y), as the kernel's shading computes it.
typedef void (*PowKernel)(const double* x, int32_t n, double y, double* out);

// FillCandidateMasks of the kernel's instruction set.
typedef void (*MaskKernel)(const SketchParams* p, const double* pointX, const double* pointY,
                           const int32_t* colStart, const int32_t* rowStart,
                           uint64_t* candidates);

struct DotKernel {
  const char* name;
  RowKernel row;
  PowKernel pow;
  MaskKernel masks;
  bool (*supported)();  // null: every CPU
};

void RenderRowScalar(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                     int32_t count);
void RenderRow_sse2(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                    int32_t count);
void RenderRow_avx2(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                    int32_t count);
void RenderRow_avx512(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                      int32_t count);
void PowRow_sse2(const double* x, int32_t n, double y, double* out);
void FillCandidateMasks_sse2(const SketchParams* p, const double* pointX, const double* pointY,
                           const int32_t* colStart, const int32_t* rowStart,
                           uint64_t* candidates);
void PowRow_avx2(const double* x, int32_t n, double y, double* out);
void FillCandidateMasks_avx2(const SketchParams* p, const double* pointX, const double* pointY,
                           const int32_t* colStart, const int32_t* rowStart,
                           uint64_t* candidates);
void PowRow_avx512(const double* x, int32_t n, double y, double* out);
void FillCandidateMasks_avx512(const SketchParams* p, const double* pointX, const double* pointY,
                           const int32_t* colStart, const int32_t* rowStart,
                           uint64_t* candidates);

}  // namespace velmora

#endif
