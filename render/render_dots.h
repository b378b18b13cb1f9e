// The render pass, with the blend fused in: for every pixel, its nearest
// lattice points among its home cell's candidates, the dot colour and
// coverage, and the composited output pixel.
#ifndef VELMORA_RENDER_DOTS_H
#define VELMORA_RENDER_DOTS_H

#include <stdint.h>

#include "lattice.h"
#include "sketch_params.h"

namespace velmora {

// Needs the lattice's points, dotColor and candidates filled. Rewrites
// every pixel; each pixel is read and written by its own thread only, and
// the dot colours were taken from the untouched image beforehand, so no
// per-pixel work arrays are needed. Parallel over bands of image rows.
void RenderDots(const SketchParams* params, const Lattice* lattice, uint32_t* pixels);

// The row kernel is the process's variant (dot_kernels.h); every variant
// gives the same bytes.

}  // namespace velmora

#endif
