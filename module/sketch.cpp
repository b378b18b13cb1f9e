// The pipeline driver: normalise the arguments, derive the lattice, own the
// work arrays for one call and run the passes in order.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "candidates.h"
#include "dot_color.h"
#include "lattice.h"
#include "parallel_rows.h"
#include "pixel.h"
#include "random_tables.h"
#include "render_dots.h"
#include "sketch_params.h"
#include "spare_blocks.h"


namespace velmora {

int32_t ArgToInt(double v) { return TruncToInt32(v); }

// ambient, diffuse, specular and shininess: anything not above 0 (NaN too)
// is 0.
static double NonNegative(double v) { return v > 0 ? v : 0.0; }

// Byte sizes are checked in 64 bits against what this platform can address,
// so an oversized image fails instead of wrapping.
static bool FitsAllocation(int64_t count, int64_t elementSize) {
  if (count < 0 || count > INT32_MAX) return false;
  return (uint64_t)(count * elementSize) <= (uint64_t)SIZE_MAX;
}

bool MakeSketchParams(const SketchArgs* a, SketchParams* p) {
  p->pixels = (uint32_t*)a->pixels;
  p->width = ArgToInt(a->width);
  p->height = ArgToInt(a->height);
  p->dotSize = ArgToInt(a->dotSize);
  if (p->dotSize < 3) p->dotSize = 3;
  p->jitter = a->jitter / 100;
  double spacing = a->spacing;
  if (!(spacing > 50)) spacing = 50;
  else if (spacing > 100) spacing = 100;
  p->spacing = spacing;
  p->colorJitter = ArgToInt(a->colorJitter);
  p->blendMode = ArgToInt(a->blendMode);
  p->backColor = ArgToInt(a->backColor);
  p->backR = (p->backColor >> 16) & 0xFF;
  p->backG = (p->backColor >> 8) & 0xFF;
  p->backB = p->backColor & 0xFF;
  p->shading = ArgToInt(a->shading);
  p->ambient = NonNegative(a->ambient) / 100;
  p->diffuse = NonNegative(a->diffuse) / 100;
  p->specular = NonNegative(a->specular) / 100;
  p->shininess = NonNegative(a->shininess);
  p->seed = ArgToInt(a->seed);
  p->centerSampling = a->centerSampling ? 1 : 0;

  p->pitch = p->spacing * p->dotSize / 100;
  p->radius = p->dotSize * 0.5;
  p->halfCols = 0;
  p->halfRows = 0;
  p->cellCount = 0;

  if (p->width < 0 || p->height < 0) return false;
  if (!FitsAllocation((int64_t)p->width * p->height, 4)) return false;

  // The lattice reaches at least one pitch past every border.
  const double halfCols = ceil((p->width * 0.5 + p->pitch) / p->pitch);
  const double halfRows = ceil((p->height * 0.5 + p->pitch) / p->pitch);
  if (!(halfCols < INT32_MAX / 2) || !(halfRows < INT32_MAX / 2)) return false;
  p->halfCols = (int32_t)halfCols;
  p->halfRows = (int32_t)halfRows;
  const int64_t cells = (2 * (int64_t)p->halfCols + 1) * (2 * (int64_t)p->halfRows + 1);
  if (!FitsAllocation(cells, 8)) return false;
  p->cellCount = (int32_t)cells;
  return true;
}

static void* HeapAlloc(size_t size, void*) { return SpareAlloc(size); }
static void HeapRelease(void* block, void*) { SpareRelease(block); }
static const SketchAllocator kHeap = {HeapAlloc, HeapRelease, nullptr};

enum { kArrayCount = 7 };

SketchResult RunSketch(const SketchParams* params, const SketchAllocator* allocator) {
  const SketchAllocator* heap = allocator ? allocator : &kHeap;
  const uint64_t cells = (uint64_t)params->cellCount;
  if (cells * 12 > (uint64_t)SIZE_MAX) return kSketchFailed;
  const uint64_t cols = 2 * (uint64_t)params->halfCols + 1, rows = 2 * (uint64_t)params->halfRows + 1;
  // The candidate masks share their block with the per-column and per-row
  // pixel ranges.
  const uint64_t maskBytes = cells * 8 + (cols + 1 + rows + 1) * 4;
  if (maskBytes > (uint64_t)SIZE_MAX) return kSketchFailed;
  // Per-cell tables only: the render writes the image directly. Allocation
  // order: pointX, pointY, jitterBits, tintBits, samplePixel, dotColor,
  // candidates.
  const size_t sizes[kArrayCount] = {(size_t)cells * 8, (size_t)cells * 8, (size_t)cells * 4,
                                     (size_t)cells * 8, (size_t)cells * 4, (size_t)cells * 12,
                                     (size_t)maskBytes};
  void* blocks[kArrayCount] = {};
  for (int i = 0; i < kArrayCount; ++i) {
    blocks[i] = heap->alloc(sizes[i] ? sizes[i] : 1, heap->context);
    if (!blocks[i]) {
      for (int j = 0; j < i; ++j) heap->release(blocks[j], heap->context);
      return kSketchFailed;
    }
  }
  Lattice lattice;
  lattice.pointX = (double*)blocks[0];
  lattice.pointY = (double*)blocks[1];
  lattice.jitterBits = (uint32_t*)blocks[2];
  lattice.tintBits = (uint64_t*)blocks[3];
  lattice.samplePixel = (int32_t*)blocks[4];
  lattice.dotColor = (int32_t*)blocks[5];
  lattice.candidates = (uint64_t*)blocks[6];
  lattice.colStart = (int32_t*)(lattice.candidates + cells);
  lattice.rowStart = lattice.colStart + cols + 1;

  const int64_t pixels = (int64_t)params->width * params->height;
  CallThreads threads(pixels > params->cellCount ? pixels : params->cellCount);
  // An empty image still gets its lattice allocated (so a lattice too large
  // to have fails the same way), but filling it would change nothing: a
  // dimension near 2^31 with the other 0 would otherwise spend minutes
  // placing points no pixel looks at.
  if (params->width > 0 && params->height > 0) {
    FillRandomTables(params, lattice.jitterBits, lattice.tintBits);
    PlaceLatticePoints(params, lattice.jitterBits, lattice.pointX, lattice.pointY,
                       lattice.samplePixel);
    // Dot colours are sampled from the image before the render rewrites it.
    FillDotColors(params, &lattice, params->pixels, lattice.dotColor);
    FillCellPixelRanges(params, lattice.colStart, lattice.rowStart);
    FillCandidateMasks(params, lattice.pointX, lattice.pointY, lattice.colStart,
                       lattice.rowStart, lattice.candidates);
    RenderDots(params, &lattice, params->pixels);
  }

  for (int i = 0; i < kArrayCount; ++i) heap->release(blocks[i], heap->context);
  return kSketchDone;
}

SketchResult SketchImage(const SketchArgs* args, const SketchAllocator* allocator) {
  SketchParams params;
  if (!MakeSketchParams(args, &params)) return kSketchFailed;
  return RunSketch(&params, allocator);
}

int64_t SketchImageBytes(const SketchArgs* args) {
  SketchParams params;
  if (!MakeSketchParams(args, &params)) return -1;
  return (int64_t)params.width * params.height * 4;
}

}  // namespace velmora
