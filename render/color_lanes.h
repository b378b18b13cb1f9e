// Dot colour, boundary blend, shading and compositing of W pixels whose
// nearest points are known, R rows at a time.
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_COLOR_LANES_H
#define VELMORA_COLOR_LANES_H

#include <stddef.h>
#include <stdint.h>

#include "candidates.h"
#include "composite.h"
#include "coverage_lanes.h"
#include "lane_ops.h"
#include "shade_lanes.h"
#include "sketch_params.h"

namespace velmora {
namespace {

// What the colour and composite steps keep for a whole call, made once
// per run (the pixel stores may alias the parameters, so the compiler
// would load them again after every store).
template <class T>
struct ColorConsts {
  typename T::U backColor;  // the stroke word of lanes outside every dot
  typename T::U back[3];    // backColor's levels R, G, B (BlendBackground)
  double radius, radiusSq, signBound;
  BlendMode blendMode;
  bool shade, colorMode;
};

template <class T>
static inline ColorConsts<T> MakeColorConsts(const SketchParams* p, double diagSq) {
  typedef typename T::U U;
  ColorConsts<T> k;
  k.radius = p->radius;
  k.radiusSq = p->radius * p->radius;
  k.signBound = SignTestBound(k.radiusSq, diagSq);
  k.blendMode = p->blendMode;
  k.shade = p->shading == 1;
  k.colorMode = BlendsOver(p->blendMode);
  k.backColor = (U){} + (uint32_t)p->backColor;
  const uint32_t back[3] = {(uint32_t)p->backR, (uint32_t)p->backG, (uint32_t)p->backB};
  for (int ch = 0; ch < 3; ++ch) k.back[ch] = (U){} + back[ch];
  return k;
}

// MixChannel of the lanes' first and second dot colours (DotColor, from
// the per-cell table): c2 (1 - w) + c1 w, truncated; c1 where no lane
// blends.
template <class T>
__attribute__((always_inline)) static inline void MixLanes(const CandidateList* list, bool small,
                                                           const NearestLanes<T>* n, bool anyBlend,
                                                           typename T::D w,
                                                           typename T::I q[3]) {
  typedef typename T::D D;
  D c1[3];
  for (int ch = 0; ch < 3; ++ch) c1[ch] = LookupLanes(list->color[ch], n->i1, small);
  if (anyBlend) {
    const D w2 = 1.0 - w;
    for (int ch = 0; ch < 3; ++ch)
      q[ch] = TruncLanes<T>(LookupLanes(list->color[ch], n->i2, small) * w2 + c1[ch] * w);
  } else {
    for (int ch = 0; ch < 3; ++ch) q[ch] = TruncLanes<T>(c1[ch]);
  }
}

// Dot colour, boundary blend, shading and compositing for W pixels whose
// geometry is known (radius below 4000: see RenderRunLanes). Each step is
// the scalar rule's arithmetic, lane by lane: MixChannel, ShadeChannel,
// ComputeDotPixel's output words, and the blend modes of composite.h
// themselves, instantiated for the lanes' words. w is 1 in the lanes
// that do not blend (the mix then gives c1 exactly: c2 is finite); wild
// as BoundaryLanes sets it. shaded: the lanes' shaded levels, where the
// caller has taken them already.
//
// The colour modes take the channel levels as they are instead of packing
// them into the stroke word and taking its bytes: the two agree when every
// level of a lane inside a dot lies in 0..255, which holds unless wild. A
// dot colour lies in 0..kChannelMax, and so does a mix with a weight in
// 0..1 (both terms >= 0, sum at most kChannelMax (1 + 3u), truncated);
// shading adds a product with a light >= 0 and a highlight >= 0 (or NaN,
// read as 0) and caps at kChannelMax. Lanes outside every dot have
// coverage 0, where the level does not matter.
template <class T>
__attribute__((always_inline)) static inline void RenderLanesColor(
    const SketchParams* p, const CandidateList* list, bool small, const NearestLanes<T>* n,
    typename T::M inside, bool anyBlend, bool wild, typename T::D cov,
    typename T::D w, typename T::D rise, const HighlightPlan* plan,
    const ColorConsts<T>& k, uint32_t* out, int lanes,
    const typename T::I* shaded = nullptr) {
  typedef typename T::D D;
  typedef typename T::I I;
  typedef typename T::U U;

  const bool colorMode = k.colorMode;
  const bool anyInside = AnyLanes(inside);
  // No lane inside a dot: a mode that keeps the source leaves every pixel
  // as it is.
  if (!anyInside && BlendKeepsSource(k.blendMode)) return;

  U src;
  LoadPixelLanes(out, lanes, &src);

  U result;
  if (!anyInside) {
    // Coverage 0: the blend of the background alone (any dot channels).
    if (colorMode) {
      result = BlendOverMode<U>(k.blendMode, src, k.back, k.back, U{});
    } else {
      result = BlendTransparent<U>(src, k.backColor, U{});
    }
  } else {
    I level[3];
    if (shaded) {
      for (int ch = 0; ch < 3; ++ch) level[ch] = shaded[ch];
    } else {
      I q[3];
      MixLanes<T>(list, small, n, anyBlend, w, q);
      if (k.shade) {
        ShadeLevelsLanes<T>(p, *plan, rise, inside, wild, q, level);
      } else {
        for (int ch = 0; ch < 3; ++ch) level[ch] = q[ch] >> kChannelShift;
      }
    }
    const U c = (U)TruncLanes<T>(inside ? cov * (double)kCoverageFull : (D){});
    const I in32 = __builtin_convertvector(inside, I);
    // The stroke word: the levels in the lanes inside a dot.
    const auto stroke = [&] {
      return in32 ? ((U)level[0] << 16) | ((U)level[1] << 8) | (U)level[2] : k.backColor;
    };
    if (colorMode) {
      // The dot channels are the levels themselves unless wild (see above).
      U dot[3];
      if (!wild) {
        for (int ch = 0; ch < 3; ++ch) dot[ch] = (U)level[ch];
      } else {
        const U s = stroke();
        for (int ch = 0; ch < 3; ++ch) dot[ch] = ChannelOf(s, ch);
      }
      result = BlendOverMode<U>(k.blendMode, src, dot, k.back, c);
    } else {
      result = BlendTransparent<U>(src, stroke(), c);
    }
  }
  StorePixelLanes(out, result, lanes);
}

// The shaded levels of R rows (variants with kNarrowShade): the
// single-precision try for each pair of rows from the approximate rise
// radius^2 - d1, then ShadeLevelsLanes, with the rule's rise, for the lanes
// it leaves open.
template <class T, int R>
__attribute__((always_inline)) static inline void NarrowShadeRows(
    const SketchParams* p, const HighlightPlan& plan, const NarrowShade& s,
    const CandidateList* list, bool small, const NearestLanes<T>* n, const typename T::M* inside,
    const typename T::M* blend, const typename T::D* w, const typename T::D* rise,
    const bool* wild, typename T::I level[][3]) {
  typedef typename T::D D;
  typedef typename T::I I;
  typedef typename T::M M;
  constexpr unsigned kRowBits = (1u << T::kLanes) - 1;
  I q[R][3];
  for (int r = 0; r < R; ++r) {
    if (AnyLanes(inside[r])) {
      MixLanes<T>(list, small, &n[r], AnyLanes(blend[r]), w[r], q[r]);
    } else {
      for (int ch = 0; ch < 3; ++ch) q[r][ch] = (I){};
    }
  }
  for (int r = 0; r < R; r += 2) {
    // An odd last row goes with an empty one, which has no lane inside.
    const bool pair = r + 1 < R;
    I none[3] = {}, spare[3];
    const unsigned decided = NarrowLevelsLanes<T>(
        s, rise[r], pair ? rise[r + 1] : D{}, wild[r] || (pair && wild[r + 1]), q[r],
        pair ? q[r + 1] : none, level[r], pair ? level[r + 1] : spare);
    for (int i = 0; i < 1 + pair; ++i) {
      const unsigned in = LaneBits(inside[r + i]);
      const unsigned open = in & ~(decided >> (T::kLanes * i)) & kRowBits;
      CountHighlightLanes(in & ~open, 0);
      if (!open) continue;
      CountWideBoundLanes(open);
      const M wide = MaskOfBits(open, M{});
      const D dist1 = SqrtLanes(n[r + i].d1);
      const D exactRise = p->radius * p->radius - dist1 * dist1;
      I wideLevel[3];
      ShadeLevelsLanes<T>(p, plan, exactRise, wide, wild[r + i], q[r + i], wideLevel);
      const I take = __builtin_convertvector(wide, I);
      for (int ch = 0; ch < 3; ++ch) level[r + i][ch] = take ? wideLevel[ch] : level[r + i][ch];
    }
  }
}

// The first and second points of W lanes.
template <class T>
static inline void GatherPoints(const CandidateList* list, bool small, const NearestLanes<T>* n,
                                typename T::D* x1, typename T::D* y1,
                                typename T::D* x2, typename T::D* y2) {
  *x1 = LookupLanes(list->x, n->i1, small);
  *y1 = LookupLanes(list->y, n->i1, small);
  *x2 = LookupLanes(list->x, n->i2, small);
  *y2 = LookupLanes(list->y, n->i2, small);
}

// W pixels of R rows of a run, radius below 4000: the same results as the
// rules, with the work that cannot change a lane's bytes left out. The
// elevation's rise only when shading; the boundary weight only where some
// lane has a second dot within reach. The geometry of all R rows goes
// first, so their roots and divisions overlap, then their colours. Always
// inlined: left to itself the compiler calls it, and plain measured up to
// 5 % slower so.
template <class T, int R>
__attribute__((always_inline)) static inline void RenderRowsFast(
    const SketchParams* p, const CandidateList* list, bool small, const NearestLanes<T>* n,
    typename T::D fx, int32_t y, const HighlightPlan* plan, const NarrowShade& narrow,
    const ColorConsts<T>& k, const PixelRect* out, int32_t x, int lanes) {
  typedef typename T::D D;
  typedef typename T::M M;
  const double radius = k.radius;
  const double radiusSq = k.radiusSq;
  const bool shade = k.shade;
  // A lane needs the weight only within about half a pixel of a boundary;
  // with dots narrow against the vector nearly every vector holds such a
  // lane, and the test would only add work (measured: 3 % slower at radius
  // 6, 8-17 % faster at radius 20, 8 lanes).
  const bool sureTest = radius >= 2.0 * T::kLanes;
  // Rows shaded in single precision first can take their coverage as the
  // plain render does and an approximate rise (NarrowShadeRows has the
  // rule's for the lanes it leaves open), which spares the divider's root:
  // worth it where the boundary's root and division keep the divider busy
  // (shaded 3 to 5 % faster at radius 6, big dots 4 % slower at radius 20).
  const bool narrowRows = T::kNarrowShade && shade && narrow.on;
  const bool rootFree = narrowRows && !sureTest;
  M inside[R], blend[R];
  D cov[R], w[R], rise[R];
  bool wild[R];
  for (int r = 0; r < R; ++r) {
    inside[r] = n[r].found & ~(M)(radiusSq < n[r].d1);
    if (rootFree) {
      cov[r] = CoverageLanes<T>(radius, n[r].d1, inside[r]);
      rise[r] = radiusSq - n[r].d1;
    } else if (shade) {
      const D dist1 = SqrtLanes(n[r].d1);
      cov[r] = RimCoverageLanes<T>(radius, dist1);
      rise[r] = radiusSq - dist1 * dist1;
    } else {
      cov[r] = CoverageLanes<T>(radius, n[r].d1, inside[r]);
      rise[r] = (D){};
    }
    const M reach2 = inside[r] & (M)(n[r].d2 <= radiusSq);
    blend[r] = (M){};
    w[r] = (D){} + 1.0;
    wild[r] = false;
    if (AnyLanes(reach2)) {
      D x1, y1, x2, y2;
      GatherPoints<T>(list, small, &n[r], &x1, &y1, &x2, &y2);
      const D fy = (D){} + (double)(y + r);
      const PairLanes<T> pair = PairOf<T>(fx, fy, x1, y1, x2, y2);
      const M need = sureTest ? reach2 & ~SureWeightOneLanes<T>(pair) : reach2;
      if (AnyLanes(need))
        blend[r] = BoundaryLanes<T>(fx, fy, x2, y2, pair, need, k.signBound, &w[r], &wild[r]);
    }
  }
  typedef typename T::I Levels[3];
  // The colour steps of the R rows, with the levels when shaded already.
  const auto colours = [&](const Levels* shaded) __attribute__((always_inline)) {
    for (int r = 0; r < R; ++r)
      RenderLanesColor<T>(p, list, small, &n[r], inside[r], AnyLanes(blend[r]), wild[r], cov[r],
                          w[r], rise[r], plan, k, RectPixel(out, x, y + r), lanes,
                          shaded ? shaded[r] : nullptr);
  };
  if constexpr (T::kNarrowShade) {
    if (narrowRows) {
      Levels level[R];
      NarrowShadeRows<T, R>(p, *plan, narrow, list, small, n, inside, blend, w, rise, wild,
                            level);
      colours(level);
      return;
    }
  }
  colours(nullptr);
}

}  // namespace
}  // namespace velmora

#endif
