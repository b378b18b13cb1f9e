#include "dot_color.h"

namespace velmora {

void FillDotColors(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                   int32_t* __restrict dotColor) {
  const int32_t rows = LatticeRows(params);
  const int32_t cols = LatticeCols(params);
#pragma omp parallel for schedule(static)
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t k = row * cols; k < (row + 1) * cols; ++k) {
      const PointRecord rec = {k, lattice->pointX[k], lattice->pointY[k], 0.0};
      const DotRGB c = DotColor(params, lattice, pixels, &rec);
      dotColor[3 * k] = c.r;
      dotColor[3 * k + 1] = c.g;
      dotColor[3 * k + 2] = c.b;
    }
  }
}

}  // namespace velmora
