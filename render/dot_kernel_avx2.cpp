// RenderDots' row kernel, 4 pixels per step; see dot_lanes.h.
#include "dot_kernels.h"
#include "dot_lanes.h"
#include "mask_lanes.h"

namespace velmora {

// A thin wrapper: the count pixels of row y, written into pixels by RenderBandLanes with template
// argument 4.
void RenderRow_avx2(const SketchParams* p, const Lattice* lat, uint32_t* pixels, int32_t y,
                  int32_t count) {
  RenderBandLanes<4>(p, lat, pixels, y, count);
}

// Each of the n values in x raised to y, stored in out, by PowRowLanes<4>.
void PowRow_avx2(const double* x, int32_t n, double y, double* out) {
  PowRowLanes<4>(x, n, y, out);
}

// Fills candidates from the point coordinates and column and row starts, through
// FillCandidateMasksLanes<4>.
void FillCandidateMasks_avx2(const SketchParams* p, const double* pointX, const double* pointY,
                           const int32_t* colStart, const int32_t* rowStart,
                           uint64_t* candidates) {
  FillCandidateMasksLanes<4>(p, pointX, pointY, colStart, rowStart, candidates);
}

}  // namespace velmora
