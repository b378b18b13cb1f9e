#include "lattice.h"

#include "pixel.h"

namespace velmora {

// Clamps a rounded centre coordinate into 0..size-1 (upper bound first).
static inline int32_t ClampSample(int32_t v, int32_t size) {
  if (v > size - 1) v = size - 1;
  if (v < 0) v = 0;
  return v;
}

void PlaceLatticeRows(const SketchParams* params, int32_t first, int32_t last,
                      const uint32_t* __restrict jitterBits, double* __restrict pointX,
                      double* __restrict pointY, int32_t* __restrict samplePixel) {
  const int32_t cols = LatticeCols(params);
  const double pitch = params->pitch;
  const double jitter = params->jitter;
  const int32_t width = params->width;
  const int32_t height = params->height;
  const double centreX = CentreX(params);
  const double centreY = CentreY(params);
  for (int32_t row = first; row < last; ++row) {
    const int32_t gy = row - params->halfRows;
    const double cy = gy * pitch + centreY;
    // The sample is taken at the undisplaced centre, rounded half up;
    // centres far outside a huge-dot lattice saturate before the clamp.
    const int32_t iy = ClampSample(TruncToInt32(cy + 0.5), height);
    for (int32_t col = 0; col < cols; ++col) {
      const int32_t k = row * cols + col;
      const int32_t gx = col - params->halfCols;
      const double cx = gx * pitch + centreX;
      const int32_t ix = ClampSample(TruncToInt32(cx + 0.5), width);
      const uint32_t r = jitterBits[k];
      const int32_t u = FieldOffset(r & 0xFFF);
      const int32_t v = FieldOffset((r >> 12) & 0xFFF);
      pointX[k] = cx + (u * 0.00048828125) * pitch * jitter;
      pointY[k] = cy + (v * 0.00048828125) * pitch * jitter;
      samplePixel[k] = iy * width + ix;
    }
  }
}

}  // namespace velmora
