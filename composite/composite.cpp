/*
 * Blends each pixel of the host image in place with its stroke colour and coverage through
 * CompositePixel, splitting the flat pixel range over the threads.
 */
#include "composite.h"

#include "parallel_rows.h"

namespace velmora {

void CompositeOutput(const SketchParams* params, const uint32_t* __restrict strokeRGB,
                     const uint32_t* __restrict coverage, uint32_t* __restrict pixels) {
  const int64_t count = (int64_t)params->width * params->height;
  // A zero or negative width or height returns before any thread is asked for.
  if (count <= 0) return;
  const int32_t n = (int32_t)count;
  // Each index is treated as one row, so the threads claim ranges of pixels.
  ParallelRows(n, [&](int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i) pixels[i] = CompositePixel(params, pixels[i], strokeRGB[i], coverage[i]);
  });
}

}  // namespace velmora
