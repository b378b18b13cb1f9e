// The lattice: (2*halfCols + 1) x (2*halfRows + 1) cells centred on the
// image centre, pitch apart. Cell k = row * (2*halfCols + 1) + col; its
// offsets from the middle cell are gx = col - halfCols, gy = row - halfRows.
#ifndef VELMORA_LATTICE_H
#define VELMORA_LATTICE_H

#include <stddef.h>
#include <stdint.h>

#include "sketch_params.h"

namespace velmora {

// Per-cell arrays, cellCount elements each.
struct Lattice {
  double* pointX;        // displaced point, pixel units
  double* pointY;
  int32_t* samplePixel;  // pixel nearest the undisplaced centre, clamped
  uint32_t* jitterBits;  // x field bits 0..11, y field bits 12..23
  uint64_t* tintBits;    // red 0..11, green 12..23, blue 24..35
  int32_t* dotColor;     // 3 per cell: the dot's R, G, B (channel fixed point),
                         // then 3 for the initial records (InitialRecordCell)
  uint64_t* candidates;  // per home cell: which of its 8 x 8 window cells
                         // can reach one of its pixels (bit row * 8 + col)
  int32_t* colStart;     // cols + 1: pixel columns of each home column
  int32_t* rowStart;     // rows + 1: pixel rows of each home row
};

// The pixels a render rewrites: columns x0 .. x1 - 1 of image rows y0 ..
// y1 - 1, pixel (x, y) at pixels[(y - y0) * stride + x - x0]. Coordinates
// stay the whole image's, so a rectangle's pixels get the whole render's
// bytes.
struct PixelRect {
  uint32_t* pixels;
  size_t stride;  // words from one row to the next
  int32_t x0, y0, x1, y1;
};

// Where pixel (x, y) of the rectangle is stored.
static inline uint32_t* RectPixel(const PixelRect* r, int32_t x, int32_t y) {
  return r->pixels + (size_t)(y - r->y0) * r->stride + (size_t)(x - r->x0);
}

// The image centre in pixel coordinates: the undisplaced point of the
// middle cell.
static inline double CentreX(const SketchParams* p) { return (p->width - 1) * 0.5; }
static inline double CentreY(const SketchParams* p) { return (p->height - 1) * 0.5; }

// Home cell of a pixel coordinate along one axis: its position in lattice
// units, floored (the lattice reaches past every border, so the value is
// positive). Never decreases as v grows.
static inline int32_t HomeCell(double v, double centre, double pitch, int32_t half) {
  return (int32_t)((v - centre) / pitch + half);
}
// The lattice column and row a pixel's window is centred on.
static inline int32_t HomeCol(const SketchParams* p, double x) {
  return HomeCell(x, CentreX(p), p->pitch, p->halfCols);
}
static inline int32_t HomeRow(const SketchParams* p, double y) {
  return HomeCell(y, CentreY(p), p->pitch, p->halfRows);
}

static inline int32_t LatticeCols(const SketchParams* p) { return 2 * p->halfCols + 1; }
static inline int32_t LatticeRows(const SketchParams* p) { return 2 * p->halfRows + 1; }

// The cell the initial nearest-point records carry: one past the last. Their
// point (0, 0) is not cell 0's, so with point sampling their colour is not
// cell 0's dot colour; it has its own dotColor entry.
static inline int32_t InitialRecordCell(const SketchParams* p) { return p->cellCount; }

// A 12-bit random field as a signed offset -2047..2048.
static inline int32_t FieldOffset(uint32_t field) { return (int32_t)field - 2047; }

// The point pass: each cell's displaced point and sample pixel, for lattice
// rows first .. last - 1 (one parallel chunk).
void PlaceLatticeRows(const SketchParams* params, int32_t first, int32_t last,
                      const uint32_t* jitterBits, double* pointX, double* pointY,
                      int32_t* samplePixel);

}  // namespace velmora

#endif
