// The row kernel of RenderDots over W pixels at a time (GCC vector
// extensions). Included by one source file per instruction set, each
// compiled for its own target, so the same source becomes SSE2, AVX2 and
// AVX-512 code. Every lane performs exactly the double operations of the
// scalar rules, in the same order and without contraction, so all variants
// give the same bytes. Everything here has internal linkage: no inline
// function compiled for a wide target can be picked up by other code.
#ifndef VELMORA_DOT_LANES_H
#define VELMORA_DOT_LANES_H

#include <immintrin.h>
#include <stdint.h>

#include "candidates.h"
#include "composite.h"
#include "dot_color.h"
#include "lattice.h"
#include "portable_pow.h"
#include "portable_pow_core.h"

namespace velmora {
namespace {

template <int W>
struct Lanes {
  typedef double D __attribute__((vector_size(8 * W)));
  typedef int64_t M __attribute__((vector_size(8 * W)));  // lane masks, 0 or -1
  typedef int32_t I __attribute__((vector_size(4 * W)));
  typedef uint32_t U __attribute__((vector_size(4 * W)));
};

// Double to int32 toward zero, lane by lane (cvttpd2dq: the same result as
// the scalar conversion, 0x80000000 where the value is out of range).
template <int W>
static inline typename Lanes<W>::I TruncLanes(typename Lanes<W>::D v) {
  return __builtin_convertvector(v, typename Lanes<W>::I);
}

static inline Lanes<2>::D SqrtLanes(Lanes<2>::D v) { return (Lanes<2>::D)_mm_sqrt_pd((__m128d)v); }
#ifdef __AVX__
static inline Lanes<4>::D SqrtLanes(Lanes<4>::D v) {
  return (Lanes<4>::D)_mm256_sqrt_pd((__m256d)v);
}
#endif
#ifdef __AVX512F__
static inline Lanes<8>::D SqrtLanes(Lanes<8>::D v) {
  return (Lanes<8>::D)_mm512_sqrt_pd((__m512d)v);
}
#endif

// PortablePow(x[i], y) for the lanes in want (0 elsewhere): the same
// operations as the scalar function (portable_pow_core.h), lane by lane.
// Bases outside the normal range below 1, unusual exponents and results
// near underflow go to the scalar function.
template <int W>
static inline typename Lanes<W>::D PowLanes(typename Lanes<W>::D x, double y,
                                            typename Lanes<W>::M want) {
  typedef typename Lanes<W>::D D;
  D result = {};
  if (!(y > 0.0 && y <= 0x1p900)) {
    for (int i = 0; i < W; ++i)
      if (want[i]) result[i] = PortablePow(x[i], y);
    return result;
  }
  D m, kd, invc, logcHi, logcLo;
  bool scalar[W];
  for (int i = 0; i < W; ++i) {
    scalar[i] = want[i] && !(x[i] >= 0x1p-1022 && x[i] < 1.0);
    const uint64_t ix = want[i] && !scalar[i] ? PowBits(x[i]) : 0x3FF0000000000000ull;
    const int t = (int)((ix >> (52 - 7)) & 127);
    m[i] = PowFromBits((ix & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    kd[i] = (double)((int)(ix >> 52) - 1023);
    invc[i] = kLogTable[t].invc;
    logcHi[i] = kLogTable[t].logcHi;
    logcLo[i] = kLogTable[t].logcLo;
  }
  const PowDD<D> l = PowLogCore<D>(m, kd, invc, logcHi, logcLo);
  const PowDD<D> t = PowScale<D>((D){} + y, l);
  const D ke = PowRoundIndex<D>(t.hi);
  D t2hi, t2lo, scale;
  int e[W];
  for (int i = 0; i < W; ++i) {
    const bool inRange = t.hi[i] >= -746.0;
    const int64_t ki = inRange ? (int64_t)ke[i] : 0;
    const int j = (int)(ki & 127);
    e[i] = (int)((ki - j) / 128);
    t2hi[i] = kExp2Table[j].hi;
    t2lo[i] = kExp2Table[j].lo;
    scale[i] = e[i] >= -1021 ? PowTwo(e[i]) : 0.0;
  }
  const PowDD<D> r = PowExpCore<D>(t.hi, t.lo, ke, t2hi, t2lo);
  const D scaled = (r.hi + r.lo) * scale;
  for (int i = 0; i < W; ++i) {
    if (!want[i]) continue;
    if (scalar[i])
      result[i] = PortablePow(x[i], y);
    else if (t.hi[i] < -746.0)
      result[i] = 0.0;
    else if (e[i] >= -1021)
      result[i] = scaled[i];
    else
      result[i] = PowExpScaled(t.hi[i], t.lo[i]);
  }
  return result;
}

// Nearest-point search for W pixels of one row at once, over their home
// cell's candidates: the update rule of OfferPoint, lane by lane, with the
// records kept as candidate indices (-1: the initial record).
template <int W>
struct NearestLanes {
  typename Lanes<W>::D d1, d2, i1, i2;
  typename Lanes<W>::M found;
};

template <int W>
static inline NearestLanes<W> FindNearestPointsLanes(const CandidateList* list,
                                                     typename Lanes<W>::D x, double y,
                                                     double diagSq) {
  typedef typename Lanes<W>::D D;
  NearestLanes<W> n;
  n.d1 = n.d2 = (D){} + diagSq;
  n.i1 = n.i2 = (D){} - 1.0;
  n.found = (typename Lanes<W>::M){};
  for (int32_t j = 0; j < list->count; ++j) {
    const D dx = list->x[j] - x;
    const double dy = list->y[j] - y;
    const D d = dx * dx + dy * dy;
    const typename Lanes<W>::M nearer2 = d < n.d2;  // OfferPoint's gate
    const typename Lanes<W>::M nearer1 = d < n.d1;  // becomes first
    const D jd = (D){} + (double)j;
    n.d2 = nearer1 ? n.d1 : (nearer2 ? d : n.d2);
    n.i2 = nearer1 ? n.i1 : (nearer2 ? jd : n.i2);
    n.d1 = nearer1 ? d : n.d1;
    n.i1 = nearer1 ? jd : n.i1;
    n.found |= nearer2;
  }
  return n;
}

// RimCoverage for W distances.
template <int W>
static inline typename Lanes<W>::D RimCoverageLanes(double radius, typename Lanes<W>::D dist) {
  typedef typename Lanes<W>::D D;
  return dist < radius - 1 ? (D){} + 1.0 : radius - dist;
}

// BoundaryWeight for W pixels: the weight, and a mask of the lanes whose
// projection lies between the two points (the others keep their colour).
template <int W>
static inline typename Lanes<W>::M BoundaryWeightLanes(
    typename Lanes<W>::D x, double y, typename Lanes<W>::D x1, typename Lanes<W>::D y1,
    typename Lanes<W>::D x2, typename Lanes<W>::D y2, typename Lanes<W>::D* weight) {
  typedef typename Lanes<W>::D D;
  const D ex = x1 - x2;
  const D ey = y1 - y2;
  const D L = SqrtLanes(ex * ex + ey * ey);
  const D P1 = ((x - x1) * ex + (y - y1) * ey) / L;
  const D P2 = (ex * (x - x2) + ey * (y - y2)) / L;
  const D absP1 = P1 < 0.0 ? -P1 : P1;  // fabs: P1 is never NaN where used
  D w = L * 0.5 - absP1 + 0.5;
  w = 1.0 < w ? (D){} + 1.0 : w;
  *weight = w;
  return P1 * P2 <= 0.0;
}

// Dot colour, boundary blend, shading and compositing for W pixels whose
// geometry is known (radius below 4000: see RenderRowLanes). Each step is
// the scalar rule's arithmetic, lane by lane: MixChannel, ShadeChannel,
// ComputeDotPixel's output words and CompositePixel.
template <int W>
static inline void RenderLanesColor(const SketchParams* p, const CandidateList* list,
                                    const NearestLanes<W>* n, typename Lanes<W>::D cov,
                                    typename Lanes<W>::M between, typename Lanes<W>::D w,
                                    typename Lanes<W>::D elevation, uint32_t* out, int lanes) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  typedef typename Lanes<W>::U U;
  const double radiusSq = p->radius * p->radius;
  const M inside = n->found & ~(M)(radiusSq < n->d1);
  const M blend = inside & (M)(n->d2 <= radiusSq) & between;

  // DotColor of first and second, from the per-cell table.
  D c1[3], c2[3];
  for (int i = 0; i < W; ++i) {
    const int32_t a = (int32_t)n->i1[i], b = (int32_t)n->i2[i];
    const int32_t* k1 = list->dotColorOf[a >= 0 ? a : 64];
    const int32_t* k2 = list->dotColorOf[b >= 0 ? b : 64];
    for (int ch = 0; ch < 3; ++ch) {
      c1[ch][i] = k1[ch];
      c2[ch][i] = k2[ch];
    }
  }
  I level[3];
  D light = {}, highlight = {};
  const bool shade = p->shading == 1;
  if (shade) {
    light = elevation * p->diffuse + p->ambient;
    const D pw = PowLanes<W>(elevation, p->shininess, inside);
    highlight = inside ? pw * p->specular * (double)kChannelMax : (D){};
  }
  for (int ch = 0; ch < 3; ++ch) {
    // MixChannel: c2 (1 - w) + c1 w, truncated.
    const D mixed = __builtin_convertvector(TruncLanes<W>(c2[ch] * (1.0 - w) + c1[ch] * w), D);
    D v = blend ? mixed : c1[ch];
    I c;
    if (shade) {
      // ShadeChannel: capped above, NaN reads 0.
      const D lit = v * light + highlight;
      const I t = TruncLanes<W>(lit);
      const I capped = __builtin_convertvector((M)(lit > (double)kChannelMax), I);
      const I nan = __builtin_convertvector((M)(lit != lit), I);
      c = capped ? (I){} + kChannelMax : (nan ? (I){} : t);
    } else {
      c = __builtin_convertvector(v, I);
    }
    level[ch] = c >> kChannelShift;
  }
  const I in32 = __builtin_convertvector(inside, I);
  const U stroke = in32 ? ((U)level[0] << 16) | ((U)level[1] << 8) | (U)level[2]
                        : (U){} + (uint32_t)p->backColor;
  const U c = in32 ? (U)TruncLanes<W>(cov * (double)kCoverageFull) : (U){};

  // CompositePixel.
  U src;
  for (int i = 0; i < W; ++i) src[i] = i < lanes ? out[i] : 0u;
  U result;
  if (p->blendMode == kBlendOverColor || p->blendMode == kBlendOverSource) {
    const U full = (U){} + kCoverageFull;
    U backR = (U){} + (uint32_t)p->backR, backG = (U){} + (uint32_t)p->backG,
      backB = (U){} + (uint32_t)p->backB;
    if (p->blendMode == kBlendOverSource) {
      backR = (src >> 16) & 0xFF;
      backG = (src >> 8) & 0xFF;
      backB = src & 0xFF;
    }
    const U r = (c * ((stroke >> 16) & 0xFF) + (full - c) * backR) >> kCoverageShift;
    const U g = (c * ((stroke >> 8) & 0xFF) + (full - c) * backG) >> kCoverageShift;
    const U b = (c * (stroke & 0xFF) + (full - c) * backB) >> kCoverageShift;
    result = (src & 0xFF000000u) | (r << 16) | (g << 8) | b;
  } else {
    result = ((((src >> 24) * 16) * c) >> 24 << 24) | stroke;
  }
  for (int i = 0; i < lanes; ++i) out[i] = result[i];
}

// One image row, W pixels at a time within each home cell's run.
template <int W>
static void RenderRowLanes(const SketchParams* p, const Lattice* lat, uint32_t* pixels,
                           int32_t y) {
  typedef typename Lanes<W>::D D;
  const int32_t width = p->width;
  const double cx = (width - 1) * 0.5;
  const double cy = (p->height - 1) * 0.5;
  const double fy = y;
  const double radius = p->radius;
  const double radiusSq = radius * radius;
  const double diagSq = (double)width * width + (double)p->height * p->height;
  const int32_t homeRow = HomeCell(fy, cy, p->pitch, p->halfRows);
  const uint64_t* masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  const int32_t* dotColor = lat->dotColor;
  uint32_t* row = pixels + (size_t)y * width;
  D ramp;
  for (int i = 0; i < W; ++i) ramp[i] = i;

  // Below this radius every mixed channel stays well inside the int32
  // range, where the lane conversions equal TruncToInt32; beyond it the
  // colour work goes pixel by pixel.
  const bool vectorColors = radius < 4000;

  CandidateList list;
  int32_t x = 0;
  while (x < width) {
    const int32_t homeCol = HomeCell(x, cx, p->pitch, p->halfCols);
    const int32_t end = lat->colStart[homeCol + 1];
    GatherCandidates(p, lat, masks[homeCol], homeRow, homeCol, &list);
    for (; x < end; x += W) {
      const int lanes = end - x < W ? end - x : W;
      const D fx = (double)x + ramp;
      const NearestLanes<W> n = FindNearestPointsLanes<W>(&list, fx, fy, diagSq);

      // Geometry of every lane; lanes outside a dot are computed and ignored.
      const D dist1 = SqrtLanes(n.d1);
      const D cov = RimCoverageLanes<W>(radius, dist1);
      D x1, y1, x2, y2;
      for (int i = 0; i < W; ++i) {
        const int32_t a = (int32_t)n.i1[i], b = (int32_t)n.i2[i];
        x1[i] = a >= 0 ? list.x[a] : 0.0;
        y1[i] = a >= 0 ? list.y[a] : 0.0;
        x2[i] = b >= 0 ? list.x[b] : 0.0;
        y2[i] = b >= 0 ? list.y[b] : 0.0;
      }
      D w;
      const typename Lanes<W>::M between = BoundaryWeightLanes<W>(fx, fy, x1, y1, x2, y2, &w);
      const D elevation = SqrtLanes(radiusSq - dist1 * dist1) / radius;

      if (vectorColors) {
        RenderLanesColor<W>(p, &list, &n, cov, between, w, elevation, row + x, lanes);
        continue;
      }
      for (int i = 0; i < lanes; ++i) {
        uint32_t stroke = (uint32_t)p->backColor, c = 0;
        if (n.found[i] && !(radiusSq < n.d1[i])) {
          const int32_t a = (int32_t)n.i1[i], b = (int32_t)n.i2[i];
          const int32_t* c1 = dotColor + 3 * (a >= 0 ? list.cell[a] : 0);
          DotRGB rgb = {c1[0], c1[1], c1[2]};
          if (n.d2[i] <= radiusSq && between[i]) {
            const int32_t* c2 = dotColor + 3 * (b >= 0 ? list.cell[b] : 0);
            rgb.r = MixChannel(c2[0], rgb.r, w[i]);
            rgb.g = MixChannel(c2[1], rgb.g, w[i]);
            rgb.b = MixChannel(c2[2], rgb.b, w[i]);
          }
          if (p->shading == 1) {
            const double e = elevation[i];
            const double light = e * p->diffuse + p->ambient;
            const double highlight = PortablePow(e, p->shininess) * p->specular * kChannelMax;
            rgb.r = ShadeChannel(rgb.r, light, highlight);
            rgb.g = ShadeChannel(rgb.g, light, highlight);
            rgb.b = ShadeChannel(rgb.b, light, highlight);
          }
          c = (uint32_t)TruncToInt32(cov[i] * (double)kCoverageFull);
          stroke = ((uint32_t)(rgb.r >> kChannelShift) << 16) |
                   ((uint32_t)(rgb.g >> kChannelShift) << 8) | (uint32_t)(rgb.b >> kChannelShift);
        }
        row[x + i] = CompositePixel(p, row[x + i], stroke, c);
      }
    }
    x = end;
  }
}

}  // namespace
}  // namespace velmora

#endif
