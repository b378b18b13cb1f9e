// Candidate pruning for the nearest-point search.
//
// A pixel's output depends only on the window points within `radius` of
// it: the nearest point matters only inside the radius, the second only
// when it is inside too. All pixels with the same home cell share one
// window, so for each home cell the render keeps a 64-bit mask of the
// window cells whose point can come within the radius of at least one of
// its pixels, tested with the very rounded operations of the per-pixel
// distance. Scanning only those cells in window order gives the same first
// and second points wherever they matter, ties included.
//
// That reasoning needs the initial distance (the squared image diagonal)
// to lie beyond the radius; when radius^2 >= width^2 + height^2 the initial
// records themselves can take part, and the mask keeps every window cell.
#ifndef VELMORA_CANDIDATES_H
#define VELMORA_CANDIDATES_H

#include <stdint.h>

#include "lattice.h"
#include "nearest_points.h"

namespace velmora {

// Candidate points of one or two home cells, in window scan order, as
// columns the vector kernels look up by index. Besides the candidates a
// list holds a padding slot (a point at infinity, which never comes nearer
// than the initial records) and the initial records' slot (cell 0, point
// (0, 0)). Up to 128 candidates: two home cells of 64 window cells.
constexpr int kListCandidates = 2 * kWindowCells * kWindowCells;
constexpr int kListSlots = kListCandidates + 2;
// A small list fits in the first kSmallListSlots slots, padding and initial
// records included: the AVX-512 kernel holds them in two registers of
// eight doubles (LookupLanes).
constexpr int kSmallListSlots = 16;
constexpr int kSmallListCandidates = kSmallListSlots - 2;
static_assert(kSmallListSlots == 2 * 8, "a small list is two 8-lane registers");
static_assert(kListSlots == 130 && kSmallListSlots < kListSlots, "list slot layout");

struct CandidateList {
  int32_t count;
  int32_t cell[kListSlots];
  double x[kListSlots];
  double y[kListSlots];
  double color[3][kListSlots];  // each candidate's dot colour R, G, B
};

// Slots of the padding point and of the initial records: right after the
// candidates of a small list, else after the last candidate slot.
static inline bool SmallList(int32_t candidates) { return candidates <= kSmallListCandidates; }
static inline int32_t PaddingSlot(int32_t candidates) {
  return SmallList(candidates) ? kSmallListCandidates : kListCandidates;
}
static inline int32_t InitialSlot(int32_t candidates) { return PaddingSlot(candidates) + 1; }

// Writes the padding point and the initial records for a list of n
// candidates.
static inline void SetListEnds(const SketchParams* p, const Lattice* lat, CandidateList* list,
                               int32_t n) {
  const int32_t pad = PaddingSlot(n), init = InitialSlot(n), cell = InitialRecordCell(p);
  list->cell[pad] = list->cell[init] = cell;
  list->x[pad] = list->y[pad] = 1.0 / 0.0;
  list->x[init] = list->y[init] = 0.0;
  for (int ch = 0; ch < 3; ++ch)
    list->color[ch][pad] = list->color[ch][init] = lat->dotColor[3 * (size_t)cell + ch];
}

// colStart[c] = first pixel column whose home column is at least c, for
// c = 0 .. cols (so home column c holds colStart[c] .. colStart[c+1] - 1);
// rowStart the same for rows. Per-column and per-row tables of the call.
void FillCellPixelRanges(const SketchParams* params, int32_t* colStart, int32_t* rowStart);

// The candidate-mask pass over lattice rows first .. last - 1:
// candidates[k] for every cell k of those rows as a home cell (it reads the
// points of the rows around them).
// Runs in the chosen pixel kernel's instruction set (dot_variants.cpp; the
// pass itself is in mask_lanes.h).
void FillCandidateMasks(const SketchParams* params, const double* pointX, const double* pointY,
                        const int32_t* colStart, const int32_t* rowStart, int32_t first,
                        int32_t last, uint64_t* candidates);

// Gap between a point coordinate p and the pixel coordinates lo..hi along
// one axis, rounded as the search rounds p - v. Rounding is monotonic, so no
// pixel v of the range gets a smaller |p - v|, nor (squared and summed the
// same way) a smaller distance: a point whose gap distance exceeds the radius
// cannot reach any pixel of the range. A NaN point gives 0 (kept; it never
// wins a comparison anyway). Lanes of vectors may take ranges of their own.
template <typename T, typename B = double>
static inline T GapToRange(T p, B lo, B hi) {
  const T below = lo - p, above = p - hi;
  const T g = below > above ? below : above;
  const T zero = {};
  return g > 0.0 ? g : zero;
}

// First pixel column (or row) whose home cell is at least c, in 0..size.
int32_t FirstPixelOfCell(int32_t c, double centre, double pitch, int32_t half, int32_t size);

// The index of the lowest set bit of a mask other than 0. 32-bit x86 has no
// 64-bit bit scan: two 32-bit ones there, where __builtin_ctzll would call
// the compiler's runtime library.
static inline int LowestBit(uint64_t mask) {
#if defined(__i386__)
  const uint32_t low = (uint32_t)mask;
  return low ? __builtin_ctz(low) : 32 + __builtin_ctz((uint32_t)(mask >> 32));
#else
  return __builtin_ctzll(mask);
#endif
}

// Writes a home cell's candidates into slots base, base + 1, ...; returns
// their number.
static inline int32_t GatherCandidatesAt(const SketchParams* p, const Lattice* lat,
                                         uint64_t mask, int32_t homeRow, int32_t homeCol,
                                         CandidateList* list, int32_t base) {
  const int32_t cols = LatticeCols(p);
  int32_t s = base;
  while (mask) {
    const int bit = LowestBit(mask);
    mask &= mask - 1;
    const int32_t k = (homeRow - kWindowBefore + (bit / kWindowCells)) * cols + homeCol -
                      kWindowBefore + (bit % kWindowCells);
    list->cell[s] = k;
    list->x[s] = lat->pointX[k];
    list->y[s] = lat->pointY[k];
    for (int ch = 0; ch < 3; ++ch) list->color[ch][s] = lat->dotColor[3 * k + ch];
    ++s;
  }
  return s - base;
}

// Moves the n candidates at slots from .. from + n - 1 to slots 0 .. n - 1.
static inline void MoveCandidatesToFront(CandidateList* list, int32_t from, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    list->cell[i] = list->cell[from + i];
    list->x[i] = list->x[from + i];
    list->y[i] = list->y[from + i];
    for (int ch = 0; ch < 3; ++ch) list->color[ch][i] = list->color[ch][from + i];
  }
}

static inline void GatherCandidates(const SketchParams* p, const Lattice* lat, uint64_t mask,
                                    int32_t homeRow, int32_t homeCol, CandidateList* list) {
  list->count = GatherCandidatesAt(p, lat, mask, homeRow, homeCol, list, 0);
}

// The nearest-point search over a home cell's candidates: the same records
// as a scan of the whole window (FindNearestPoints, tests/reference/rules.h)
// wherever they lie within the radius.
static inline NearestPoints FindNearestCandidates(const SketchParams* p,
                                                  const CandidateList* list, double x, double y) {
  NearestPoints n = InitialNearestPoints(p);
  for (int32_t i = 0; i < list->count; ++i) {
    const double dx = list->x[i] - x;
    const double dy = list->y[i] - y;
    OfferPoint(&n, list->cell[i], list->x[i], list->y[i], dx * dx + dy * dy);
  }
  return n;
}

}  // namespace velmora

#endif
