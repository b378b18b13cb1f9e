#include "candidates.h"

#include <math.h>

namespace velmora {

int32_t FirstPixelOfCell(int32_t c, double centre, double pitch, int32_t half, int32_t size) {
  // Start from the estimate and settle on the exact boundary with the same
  // computation as HomeCell, which never decreases along a row.
  double guess = floor((c - half) * pitch + centre) - 1;
  int32_t v = guess < 0 ? 0 : guess > size ? size : (int32_t)guess;
  while (v < size && HomeCell(v, centre, pitch, half) < c) ++v;
  while (v > 0 && HomeCell(v - 1, centre, pitch, half) >= c) --v;
  return v;
}

void FillCellPixelRanges(const SketchParams* p, int32_t* colStart, int32_t* rowStart) {
  const int32_t cols = LatticeCols(p), rows = LatticeRows(p);
  for (int32_t c = 0; c <= cols; ++c)
    colStart[c] = FirstPixelOfCell(c, CentreX(p), p->pitch, p->halfCols, p->width);
  for (int32_t r = 0; r <= rows; ++r)
    rowStart[r] = FirstPixelOfCell(r, CentreY(p), p->pitch, p->halfRows, p->height);
}

}  // namespace velmora
