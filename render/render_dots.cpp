#include "render_dots.h"

#include "dot_color.h"
#include "nearest_points.h"

namespace velmora {

void RenderDots(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                uint32_t* __restrict strokeRGB, uint32_t* __restrict coverage) {
  const int32_t width = params->width;
  const int32_t height = params->height;
  if (height <= 0) return;
  const uint32_t outside = (uint32_t)params->backColor;

#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t pix = y * width + x;
      strokeRGB[pix] = outside;
      coverage[pix] = 0;
      const NearestPoints n =
          FindNearestPoints(params, lattice->pointX, lattice->pointY, (double)x, (double)y);
      if (n.found)
        ComputeDotPixel(params, lattice, pixels, (double)x, (double)y, pix, &n, strokeRGB,
                        coverage);
    }
  }
}

int DotVariantCount() { return 1; }
bool DotVariantSupported(int) { return true; }
const char* DotVariantName(int) { return "scalar"; }
void ForceDotVariant(int) {}

}  // namespace velmora
