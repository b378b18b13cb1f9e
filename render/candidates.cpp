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

// Smallest (p - v)^2 over the integers v in lo..hi, rounded as the search
// rounds it. The rounded square only grows with |p - v|, so the minimum is
// at floor(p) or floor(p) + 1, clamped into the range. NaN for a NaN point.
static inline double NearestSquare(double p, double lo, double hi) {
  const double f = floor(p);
  const double a = f < lo ? lo : f > hi ? hi : f;
  const double b = f + 1 < lo ? lo : f + 1 > hi ? hi : f + 1;
  const double da = (p - a) * (p - a);
  const double db = (p - b) * (p - b);
  return da < db ? da : db;
}

void FillCellPixelRanges(const SketchParams* p, int32_t* colStart, int32_t* rowStart) {
  const int32_t cols = LatticeCols(p), rows = LatticeRows(p);
  for (int32_t c = 0; c <= cols; ++c)
    colStart[c] = FirstPixelOfCell(c, (p->width - 1) * 0.5, p->pitch, p->halfCols, p->width);
  for (int32_t r = 0; r <= rows; ++r)
    rowStart[r] = FirstPixelOfCell(r, (p->height - 1) * 0.5, p->pitch, p->halfRows, p->height);
}

// Window offsets 0..7 whose cell centres lie within `slack` of the pixel
// range lo..hi along one axis (a point strays at most |jitter| * pitch from
// its centre); all eight when slack is not a number.
static inline void WindowSpan(int32_t home, int32_t half, double pitch, double centre,
                              double lo, double hi, double slack, int* first, int* last) {
  *first = 0;
  *last = 7;
  if (!(slack < 1e300)) return;
  while (*first <= 7 && (home - kWindowBefore + *first - half) * pitch + centre < lo - slack)
    ++*first;
  while (*last >= *first && (home - kWindowBefore + *last - half) * pitch + centre > hi + slack)
    --*last;
}

void FillCandidateMasks(const SketchParams* params, const double* pointX, const double* pointY,
                        const int32_t* colStart, const int32_t* rowStart, uint64_t* candidates) {
  const int32_t rows = LatticeRows(params);
  const int32_t cols = LatticeCols(params);
  const int32_t width = params->width;
  const int32_t height = params->height;
  const double cx = (width - 1) * 0.5;
  const double cy = (height - 1) * 0.5;
  const double pitch = params->pitch;
  const double radiusSq = params->radius * params->radius;
  const double diagSq = (double)width * width + (double)height * height;
  const bool everyCell = !(radiusSq < diagSq);
  // A point more than radius + 1 beyond the pixel range along either axis
  // cannot reach it, rounding included: a cheap test before the exact one.
  const double reach = params->radius + 1;
  // How far a cell centre can lie from a point that reaches: reach plus the
  // largest displacement, with a pixel of margin.
  const double slack = everyCell ? 1.0 / 0.0 : reach + fabs(params->jitter) * pitch + 1;

#pragma omp parallel for schedule(static)
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t y0 = rowStart[row];
    const int32_t y1 = rowStart[row + 1] - 1;
    int dr0, dr1;
    WindowSpan(row, params->halfRows, pitch, cy, y0, y1, slack, &dr0, &dr1);
    for (int32_t col = 0; col < cols; ++col) {
      const int32_t x0 = colStart[col];
      const int32_t x1 = colStart[col + 1] - 1;
      uint64_t mask = 0;
      if (x0 <= x1 && y0 <= y1) {  // some pixel has this home cell
        int dc0, dc1;
        WindowSpan(col, params->halfCols, pitch, cx, x0, x1, slack, &dc0, &dc1);
        for (int dr = dr0; dr <= dr1; ++dr) {
          const int32_t r = row - kWindowBefore + dr;
          if (r < 0 || r >= rows) continue;
          for (int dc = dc0; dc <= dc1; ++dc) {
            const int32_t c = col - kWindowBefore + dc;
            if (c < 0 || c >= cols) continue;
            const int32_t k = r * cols + c;
            if (everyCell) {
              mask |= 1ull << (dr * 8 + dc);
              continue;
            }
            const double px = pointX[k], py = pointY[k];
            if (px < x0 - reach || px > x1 + reach || py < y0 - reach || py > y1 + reach) continue;
            const double d = NearestSquare(px, x0, x1) + NearestSquare(py, y0, y1);
            if (d <= radiusSq) mask |= 1ull << (dr * 8 + dc);
          }
        }
      }
      candidates[row * cols + col] = mask;
    }
  }
}

}  // namespace velmora
