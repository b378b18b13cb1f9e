// Rule-by-rule forms of steps the fast core performs differently: the
// nearest-point search over the whole window, a dot's colour from its
// sample pixel, and the blend over whole layers. The fast path no longer
// calls them; the core tests check the reference through them.
#ifndef VELMORA_RULES_H
#define VELMORA_RULES_H

#include <stdint.h>

#include "composite.h"
#include "dot_color.h"
#include "lattice.h"
#include "nearest_points.h"

namespace velmora {

// The two nearest points of the pixel (x, y), scanning its home cell's
// 8 x 8 window cell by cell, in window order.
static inline NearestPoints FindNearestPoints(const SketchParams* p, const double* pointX,
                                              const double* pointY, double x, double y) {
  const int32_t homeCol = HomeCol(p, x);
  const int32_t homeRow = HomeRow(p, y);
  const int32_t lastCol = 2 * p->halfCols;
  const int32_t lastRow = 2 * p->halfRows;
  const int32_t cols = lastCol + 1;

  NearestPoints n = InitialNearestPoints(p);
  for (int32_t row = homeRow - kWindowBefore; row <= homeRow + kWindowAfter; ++row) {
    if (row < 0 || row > lastRow) continue;
    for (int32_t col = homeCol - kWindowBefore; col <= homeCol + kWindowAfter; ++col) {
      if (col < 0 || col > lastCol) continue;
      const int32_t k = row * cols + col;
      const double dx = pointX[k] - x;
      const double dy = pointY[k] - y;
      OfferPoint(&n, k, pointX[k], pointY[k], dx * dx + dy * dy);
    }
  }
  return n;
}

// The colour of a point's dot. It depends on the cell alone (its sample
// pixel or its point, and its tint), so the core computes it once per cell
// (FillDotColorRows) instead of once per pixel.
static inline DotRGB DotColor(const SketchParams* p, const Lattice* lat, const uint32_t* pixels,
                              const PointRecord* rec) {
  return TintedColor(p, pixels[DotSamplePixel(p, lat->samplePixel, rec)],
                     lat->tintBits[rec->cell]);
}

// The blend over whole layers, from strokeRGB and coverage arrays; the
// core composites pixel by pixel as it renders.
static inline void CompositeOutput(const SketchParams* p, const uint32_t* strokeRGB,
                                   const uint32_t* coverage, uint32_t* pixels) {
  const int64_t count = (int64_t)p->width * p->height;
  for (int64_t i = 0; i < count; ++i)
    pixels[i] = CompositePixel(p, pixels[i], strokeRGB[i], coverage[i]);
}

}  // namespace velmora

#endif
