#include "dot_color.h"

#include "parallel_rows.h"

namespace velmora {

static const int kChunk = 64;

void FillDotColors(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                   int32_t* dotColor) {
  ParallelRows(LatticeRows(params), [&](int32_t first, int32_t last) {
    FillDotColorRows(params, lattice, pixels, first, last, dotColor);
  });
}

// The initial records' colour (InitialRecordCell): cell 0's tint over the
// pixel a dot of cell 0 at (0, 0) samples.
static void FillInitialRecordColor(const SketchParams* params, const Lattice* lattice,
                                   const uint32_t* pixels, int32_t* dotColor) {
  const PointRecord rec = {0, 0.0, 0.0, 0.0};
  const DotRGB c = TintedColor(params, pixels[DotSamplePixel(params, lattice->samplePixel, &rec)],
                               lattice->tintBits[0]);
  int32_t* out = dotColor + 3 * (size_t)InitialRecordCell(params);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
}

void FillDotColorRows(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                      int32_t first, int32_t last, int32_t* __restrict dotColor) {
  const int32_t cols = LatticeCols(params);
  // The rows that hold cell 0 also give the initial records their colour:
  // it needs cell 0's tint bits and sample pixel, which they have.
  if (first == 0 && last > 0) FillInitialRecordColor(params, lattice, pixels, dotColor);
  for (int32_t row = first; row < last; ++row) {
    // In chunks: first every sample pixel's index, then the pixels, then
    // the colours. The pixel reads miss the cache; issued back to back
    // they overlap instead of waiting one by one.
    const int64_t end = (int64_t)(row + 1) * cols;
    for (int64_t k0 = (int64_t)row * cols; k0 < end; k0 += kChunk) {
      const int n = end - k0 < kChunk ? (int)(end - k0) : kChunk;
      int32_t at[kChunk];
      uint32_t sample[kChunk];
      for (int i = 0; i < n; ++i) {
        const PointRecord rec = {(int32_t)(k0 + i), lattice->pointX[k0 + i],
                                 lattice->pointY[k0 + i], 0.0};
        at[i] = DotSamplePixel(params, lattice->samplePixel, &rec);
      }
      for (int i = 0; i < n; ++i) sample[i] = pixels[at[i]];
      for (int i = 0; i < n; ++i) {
        const DotRGB c = TintedColor(params, sample[i], lattice->tintBits[k0 + i]);
        dotColor[3 * (k0 + i)] = c.r;
        dotColor[3 * (k0 + i) + 1] = c.g;
        dotColor[3 * (k0 + i) + 2] = c.b;
      }
    }
  }
}

}  // namespace velmora
