#include "composite.h"

namespace velmora {

void CompositeOutput(const SketchParams* params, const uint32_t* __restrict strokeRGB,
                     const uint32_t* __restrict coverage, uint32_t* __restrict pixels) {
  const int64_t count = (int64_t)params->width * params->height;
  if (count <= 0) return;
  const int32_t n = (int32_t)count;
  const int32_t mode = params->blendMode;
  const uint32_t backR = (uint32_t)params->backR;
  const uint32_t backG = (uint32_t)params->backG;
  const uint32_t backB = (uint32_t)params->backB;

#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t src = pixels[i];
    if (mode == kBlendOverColor)
      pixels[i] = CompositeOverColor(src, strokeRGB[i], coverage[i], backR, backG, backB);
    else if (mode == kBlendOverSource)
      pixels[i] = CompositeOverSource(src, strokeRGB[i], coverage[i]);
    else
      pixels[i] = CompositeTransparent(src, strokeRGB[i], coverage[i]);
  }
}

}  // namespace velmora
