#include "composite.h"

namespace velmora {

void CompositeOutput(const SketchParams* params, const uint32_t* __restrict strokeRGB,
                     const uint32_t* __restrict coverage, uint32_t* __restrict pixels) {
  const int64_t count = (int64_t)params->width * params->height;
  if (count <= 0) return;
  const int32_t n = (int32_t)count;
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < n; ++i) pixels[i] = CompositePixel(params, pixels[i], strokeRGB[i], coverage[i]);
}

}  // namespace velmora
