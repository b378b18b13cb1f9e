// The pipeline driver: normalise the arguments, derive the lattice, own the
// work arrays for one call and run the passes in order.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "candidates.h"
#include "dot_color.h"
#include "lattice.h"
#include "nearest_points.h"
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

// The mode a number names; transparency for any number that names none.
static BlendMode ToBlendMode(int32_t number) {
  switch (number) {
#define VELMORA_BLEND_CASE(id, value, name, keepsSource) case id:
    VELMORA_BLEND_MODES(VELMORA_BLEND_CASE)
#undef VELMORA_BLEND_CASE
    return (BlendMode)number;
    default:
      return kBlendTransparent;
  }
}

bool MakeSketchParams(const SketchArgs* a, SketchParams* p, PixelOrder order) {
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
  p->blendMode = ToBlendMode(ArgToInt(a->blendMode));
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
  p->swapRB = order == kPixelsRGBA;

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

// The work memory of a call: every array of the lattice, in allocation
// order. Sizes follow from the element types; an array marked kSameBlock
// shares the block of the one before it (the candidate masks carry the
// per-column and per-row pixel ranges), so a call takes kWorkBlocks blocks.
// kDotColors: three per cell and three for the initial records.
enum WorkCount { kPerCell, kDotColors, kColumnsPlusOne, kRowsPlusOne };
enum WorkBlock { kNewBlock, kSameBlock };

struct WorkArray {
  void (*place)(Lattice* lattice, void* at);
  size_t elementSize;
  WorkCount count;
  WorkBlock block;
};

template <typename T, T* Lattice::*field>
void PlaceArray(Lattice* lattice, void* at) {
  lattice->*field = static_cast<T*>(at);
}

#define VELMORA_WORK_ARRAY(field, count, block)                                  \
  WorkArray {                                                                   \
    PlaceArray<std::remove_pointer_t<decltype(Lattice::field)>, &Lattice::field>, \
        sizeof(std::remove_pointer_t<decltype(Lattice::field)>), count, block    \
  }

constexpr WorkArray kWorkArrays[] = {
    VELMORA_WORK_ARRAY(pointX, kPerCell, kNewBlock),
    VELMORA_WORK_ARRAY(pointY, kPerCell, kNewBlock),
    VELMORA_WORK_ARRAY(jitterBits, kPerCell, kNewBlock),
    VELMORA_WORK_ARRAY(tintBits, kPerCell, kNewBlock),
    VELMORA_WORK_ARRAY(samplePixel, kPerCell, kNewBlock),
    VELMORA_WORK_ARRAY(dotColor, kDotColors, kNewBlock),
    VELMORA_WORK_ARRAY(candidates, kPerCell, kNewBlock),
    VELMORA_WORK_ARRAY(colStart, kColumnsPlusOne, kSameBlock),
    VELMORA_WORK_ARRAY(rowStart, kRowsPlusOne, kSameBlock),
};
#undef VELMORA_WORK_ARRAY
static_assert(sizeof kWorkArrays / sizeof kWorkArrays[0] * sizeof(void*) == sizeof(Lattice),
              "every array of the lattice has its row");

constexpr int CountWorkBlocks() {
  int n = 0;
  for (const WorkArray& a : kWorkArrays) n += a.block == kNewBlock;
  return n;
}
constexpr int kWorkBlocks = CountWorkBlocks();
// A repaint's blocks can all come back from the spares of the last one.
static_assert(kWorkBlocks <= kSpareBlocks, "the spares hold a whole call's blocks");

static uint64_t WorkElements(const SketchParams* p, WorkCount c) {
  switch (c) {
    case kPerCell: return (uint64_t)p->cellCount;
    case kDotColors: return 3 * ((uint64_t)p->cellCount + 1);
    case kColumnsPlusOne: return (uint64_t)LatticeCols(p) + 1;
    case kRowsPlusOne: return (uint64_t)LatticeRows(p) + 1;
  }
  return 0;
}

// Obtains the work blocks and points the lattice's arrays into them.
// Returns false, holding nothing, when a block cannot be addressed or an
// allocation fails.
static bool AllocateWork(const SketchParams* p, const SketchAllocator* heap, Lattice* lattice,
                         void* blocks[kWorkBlocks]) {
  uint64_t bytes[kWorkBlocks] = {};
  uint64_t offset[sizeof kWorkArrays / sizeof kWorkArrays[0]];
  int b = -1;
  for (size_t i = 0; i < sizeof kWorkArrays / sizeof kWorkArrays[0]; ++i) {
    const WorkArray& a = kWorkArrays[i];
    if (a.block == kNewBlock) ++b;
    // Element counts stay below 2^34 and sizes at 8, so nothing wraps in
    // 64 bits; each array starts aligned to its element size.
    offset[i] = (bytes[b] + a.elementSize - 1) / a.elementSize * a.elementSize;
    bytes[b] = offset[i] + WorkElements(p, a.count) * a.elementSize;
  }
  for (uint64_t n : bytes)
    if (n > (uint64_t)SIZE_MAX) return false;
  if (heap == &kHeap) {
    // The default heap takes the call's blocks as one, so a large call's
    // work gets huge pages (core/spare_blocks.cpp) and a repaint gets it
    // back from the spares whole.
    uint64_t total = 0;
    for (uint64_t n : bytes) total += (n + 63) / 64 * 64;
    if (total > (uint64_t)SIZE_MAX) return false;
    char* all = (char*)SpareAlloc((size_t)total);
    if (!all) return false;
    for (int i = 0; i < kWorkBlocks; ++i) {
      blocks[i] = all;
      all += (bytes[i] + 63) / 64 * 64;
    }
  }
  for (int i = 0; i < kWorkBlocks && heap != &kHeap; ++i) {
    blocks[i] = heap->alloc(bytes[i] ? (size_t)bytes[i] : 1, heap->context);
    if (!blocks[i]) {
      for (int j = 0; j < i; ++j) heap->release(blocks[j], heap->context);
      return false;
    }
  }
  b = -1;
  for (size_t i = 0; i < sizeof kWorkArrays / sizeof kWorkArrays[0]; ++i) {
    if (kWorkArrays[i].block == kNewBlock) ++b;
    kWorkArrays[i].place(lattice, (char*)blocks[b] + offset[i]);
  }
  return true;
}

static void ReleaseWork(const SketchAllocator* heap, void* blocks[kWorkBlocks]) {
  if (heap == &kHeap) return SpareRelease(blocks[0]);
  for (int i = 0; i < kWorkBlocks; ++i) heap->release(blocks[i], heap->context);
}

// The passes for the pixels of `out` (the whole image in place, or a
// rectangle of it in a buffer of its own that holds the source pixels):
// the lattice rows those pixels look at, their candidate masks, then the
// render with the blend fused in. The work blocks are the whole lattice's,
// so a lattice too large to have fails the same way whatever the rectangle.
static SketchResult RunSketch(const SketchParams* params, const PixelRect* out,
                              const SketchAllocator* allocator) {
  const SketchAllocator* heap = allocator ? allocator : &kHeap;
  Lattice lattice;
  void* blocks[kWorkBlocks];
  if (!AllocateWork(params, heap, &lattice, blocks)) return kSketchFailed;

  // An empty image still gets its lattice allocated, but filling it would
  // change nothing: a dimension near 2^31 with the other 0 would otherwise
  // spend minutes placing points no pixel looks at.
  if (out->x0 < out->x1 && out->y0 < out->y1) {
    // Home rows of the rectangle's pixels, and the lattice rows their
    // windows reach.
    const int32_t home0 = HomeRow(params, out->y0), home1 = HomeRow(params, out->y1 - 1) + 1;
    const int32_t row0 = home0 > kWindowBefore ? home0 - kWindowBefore : 0;
    const int32_t rows = LatticeRows(params);
    const int32_t row1 = home1 + kWindowAfter < rows ? home1 + kWindowAfter : rows;
    const int64_t pixels = (int64_t)(out->x1 - out->x0) * (out->y1 - out->y0);
    const int64_t cells = (int64_t)(row1 - row0) * LatticeCols(params);
    CallThreads threads(pixels > cells ? pixels : cells);
    // A cell's random bits, point and dot colour depend on that cell alone,
    // so one pass makes all three, row by row. Dot colours are sampled from
    // the image before the render rewrites it.
    const auto cellRows = [&](int32_t first, int32_t last) {
      FillRandomRows(params, first, last, lattice.jitterBits, lattice.tintBits);
      PlaceLatticeRows(params, first, last, lattice.jitterBits, lattice.pointX, lattice.pointY,
                       lattice.samplePixel);
      FillDotColorRows(params, &lattice, params->pixels, first, last, lattice.dotColor);
    };
    // Lattice row 0 gives the initial records their colour (cell 0's tint).
    if (row0 > 0) cellRows(0, 1);
    ParallelRows(row1 - row0, [&](int32_t first, int32_t last) {
      cellRows(row0 + first, row0 + last);
    });
    FillCellPixelRanges(params, lattice.colStart, lattice.rowStart);
    ParallelRows(home1 - home0, [&](int32_t first, int32_t last) {
      FillCandidateMasks(params, lattice.pointX, lattice.pointY, lattice.colStart,
                         lattice.rowStart, home0 + first, home0 + last, lattice.candidates);
    });
    // The render rewrites its rectangle in place: a rectangle in a buffer
    // of its own starts as the source's pixels.
    if (out->pixels != params->pixels)
      for (int32_t y = out->y0; y < out->y1; ++y)
        memcpy(RectPixel(out, out->x0, y), params->pixels + (size_t)y * params->width + out->x0,
               (size_t)(out->x1 - out->x0) * 4);
    RenderDots(params, &lattice, out);
  }

  ReleaseWork(heap, blocks);
  return kSketchDone;
}

SketchResult SketchImage(const SketchArgs* args, const SketchAllocator* allocator,
                         PixelOrder order) {
  SketchParams params;
  if (!MakeSketchParams(args, &params, order)) return kSketchFailed;
  const PixelRect whole = {params.pixels, (size_t)params.width, 0, 0, params.width,
                           params.height};
  return RunSketch(&params, &whole, allocator);
}

SketchResult SketchImageRegion(const SketchArgs* args, const SketchRegion* region, void* out,
                               const SketchAllocator* allocator, PixelOrder order) {
  SketchParams params;
  if (!MakeSketchParams(args, &params, order)) return kSketchFailed;
  const SketchRegion r = *region;
  if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
      (int64_t)r.x + r.width > params.width || (int64_t)r.y + r.height > params.height)
    return kSketchFailed;
  const PixelRect rect = {static_cast<uint32_t*>(out), (size_t)r.width, r.x, r.y,
                         r.x + r.width, r.y + r.height};
  return RunSketch(&params, &rect, allocator);
}

int64_t SketchImageBytes(const SketchArgs* args) {
  SketchParams params;
  if (!MakeSketchParams(args, &params)) return -1;
  return (int64_t)params.width * params.height * 4;
}

}  // namespace velmora
