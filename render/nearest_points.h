// Nearest-point search: the two lattice points nearest a pixel among the
// 8 x 8 cells around it, by squared distance. The search itself runs over
// a home cell's candidates (candidates.h); the cell-by-cell scan of the
// whole window is the tests' (tests/reference/rules.h).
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
constexpr int kWindowCells = kWindowBefore + 1 + kWindowAfter;  // per axis
// A home cell's candidates are one 64-bit mask, bit row * 8 + col (the
// mask pass and GatherCandidatesAt count on both).
static_assert(kWindowCells == 8, "a window row is 8 cells, 3 bits of a mask bit index");
static_assert(kWindowCells * kWindowCells == 64, "a window is one 64-bit candidate mask");

// Both records start at point (0, 0) with the squared image diagonal; their
// colour is that of a cell 0 dot at (0, 0) (InitialRecordCell).
static inline NearestPoints InitialNearestPoints(const SketchParams* p) {
  const double diagSq = (double)p->width * p->width + (double)p->height * p->height;
  NearestPoints n;
  n.found = false;
  n.first.cell = InitialRecordCell(p);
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

}  // namespace velmora

#endif
