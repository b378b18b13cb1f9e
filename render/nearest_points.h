// Nearest-point search: the two lattice points nearest a pixel among the
// 8 x 8 cells around it, by squared distance.
#ifndef VELMORA_NEAREST_POINTS_H
#define VELMORA_NEAREST_POINTS_H

#include <stdint.h>

#include "lattice.h"

namespace velmora {

struct PointRecord {
  int32_t cell;
  double x;
  double y;
  double distSq;  // squared distance from the pixel
};

struct NearestPoints {
  bool found;     // some point came nearer than the image diagonal
  PointRecord first;
  PointRecord second;
};

// The window around a pixel: cell rows homeRow-3 .. homeRow+4 and the
// same for columns, so four cells on either side of the pixel.
constexpr int kWindowBefore = 3;
constexpr int kWindowAfter = 4;

// Home cell of a pixel coordinate: its position in lattice units, floored
// (the lattice reaches past every border, so the value is positive).
static inline int32_t HomeCell(double v, double centre, double pitch, int32_t half) {
  return (int32_t)((v - centre) / pitch + half);
}

// Both records start at cell 0, point (0, 0), the squared image diagonal.
static inline NearestPoints InitialNearestPoints(const SketchParams* p) {
  const double diagSq = (double)p->width * p->width + (double)p->height * p->height;
  NearestPoints n;
  n.found = false;
  n.first.cell = 0;
  n.first.x = 0.0;
  n.first.y = 0.0;
  n.first.distSq = diagSq;
  n.second = n.first;
  return n;
}

// Offers one candidate. Strictly nearer than second replaces it; a point
// tying first becomes second, a point tying second is dropped, so among
// equal distances the earlier cell in scan order wins.
static inline void OfferPoint(NearestPoints* n, int32_t k, double px, double py, double d) {
  if (!(d < n->second.distSq)) return;
  n->found = true;
  PointRecord rec = {k, px, py, d};
  if (n->first.distSq <= d) {
    n->second = rec;
  } else {
    n->second = n->first;
    n->first = rec;
  }
}

static inline NearestPoints FindNearestPoints(const SketchParams* p, const double* pointX,
                                              const double* pointY, double x, double y) {
  const double cx = (p->width - 1) * 0.5;
  const double cy = (p->height - 1) * 0.5;
  const int32_t homeCol = HomeCell(x, cx, p->pitch, p->halfCols);
  const int32_t homeRow = HomeCell(y, cy, p->pitch, p->halfRows);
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

}  // namespace velmora

#endif
