#include "dot_color.h"

namespace velmora {

static const int kChunk = 64;

// A sample pixel as the BGRA word the colour rules read.
static inline uint32_t SourceWord(const SketchParams* params, uint32_t p) {
  return params->swapRB ? SwapRB(p) : p;
}

// The initial records' colour (InitialRecordCell): cell 0's tint over the
// pixel a dot of cell 0 at (0, 0) samples.
static void FillInitialRecordColor(const SketchParams* params, const Lattice* lattice,
                                   const uint32_t* pixels, int32_t* dotColor) {
  const PointRecord rec = {0, 0.0, 0.0, 0.0};
  const DotRGB c = TintedColor(
      params, SourceWord(params, LoadPixel(pixels + DotSamplePixel(params, lattice->samplePixel, &rec))),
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
  // In chunks: every sample pixel's index, a prefetch of each, and the
  // colours of the chunk before, whose pixels have arrived meanwhile. The
  // pixel reads miss the cache; issued ahead they overlap with the work.
  const int64_t begin = (int64_t)first * cols, end = (int64_t)last * cols;
  int32_t at[2][kChunk];
  int64_t prev = -1;
  int prevCount = 0;
  for (int64_t k0 = begin;; k0 += kChunk) {
    const int n = k0 < end ? (end - k0 < kChunk ? (int)(end - k0) : kChunk) : 0;
    int32_t* cur = at[((k0 - begin) / kChunk) & 1];
    for (int i = 0; i < n; ++i) {
      const PointRecord rec = {(int32_t)(k0 + i), lattice->pointX[k0 + i],
                               lattice->pointY[k0 + i], 0.0};
      cur[i] = DotSamplePixel(params, lattice->samplePixel, &rec);
      __builtin_prefetch(pixels + cur[i]);
    }
    if (prev >= 0) {
      const int32_t* was = at[((prev - begin) / kChunk) & 1];
      for (int i = 0; i < prevCount; ++i) {
        const DotRGB c = TintedColor(params, SourceWord(params, LoadPixel(pixels + was[i])),
                                         lattice->tintBits[prev + i]);
        dotColor[3 * (prev + i)] = c.r;
        dotColor[3 * (prev + i) + 1] = c.g;
        dotColor[3 * (prev + i) + 2] = c.b;
      }
    }
    if (n == 0) break;
    prev = k0;
    prevCount = n;
  }
}

}  // namespace velmora
