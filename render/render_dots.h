// The render pass, with the blend fused in: for every pixel, its nearest
// lattice points among its home cell's candidates, the dot colour and
// coverage, and the composited output pixel.
#ifndef VELMORA_RENDER_DOTS_H
#define VELMORA_RENDER_DOTS_H

#include <stdint.h>

#include "lattice.h"
#include "sketch_params.h"

namespace velmora {

// Needs the lattice's points, dotColor and candidates filled for every cell
// the rectangle's pixels look at. Rewrites every pixel of the rectangle,
// which holds the source pixels on entry; each pixel is read and written
// by its own thread only, and the dot colours were taken from the untouched
// image beforehand, so no per-pixel work arrays are needed. Parallel over
// bands of image rows.
void RenderDots(const SketchParams* params, const Lattice* lattice, const PixelRect* out);

// The row kernel is the process's variant (dot_kernels.h); every variant
// gives the same bytes.

// Whether every shaded lane takes the exact power function instead of
// first trying its cheap bound: never in the product, where the bound is
// always tried; a test hook otherwise (ForceExactHighlight, dot_variants.h).
#ifdef VELMORA_TEST_HOOKS
bool ExactHighlightForced();
#else
constexpr bool ExactHighlightForced() { return false; }
#endif

// Paths of the vector kernels that only some parameter ranges reach. Test
// builds count each time one is taken, so that a test fails when a change
// of a range leaves one unreachable (it is then dead code, and the tests
// would never say so); product builds count nothing.
enum RangePath {
  kPathPixelColors,  // radius 4000 and more: colours pixel by pixel
  kPathLargeLight,   // ambient + diffuse + specular above kSmallLight
  kRangePathCount,
};
#ifdef VELMORA_TEST_HOOKS
void CountRangePath(RangePath path);
uint64_t RangePathHits(RangePath path);
#else
static inline void CountRangePath(RangePath) {}
#endif

// Statistics builds (VELMORA_HIGHLIGHT_STATS) count the shaded lanes of the
// vector kernels, those the single-precision bound left to the double one,
// and those that needed the exact power function; they print the totals
// at exit.
#ifdef VELMORA_HIGHLIGHT_STATS
void CountHighlightLanes(unsigned insideBits, unsigned exactBits);
void CountWideBoundLanes(unsigned bits);
#else
static inline void CountHighlightLanes(unsigned, unsigned) {}
static inline void CountWideBoundLanes(unsigned) {}
#endif

}  // namespace velmora

#endif
