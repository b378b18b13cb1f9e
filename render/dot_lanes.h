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
#include <string.h>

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

// Whether any lane of a mask is set.
static inline bool AnyLanes(Lanes<2>::M m) { return _mm_movemask_pd((__m128d)m) != 0; }
#ifdef __AVX__
static inline bool AnyLanes(Lanes<4>::M m) { return _mm256_movemask_pd((__m256d)m) != 0; }
#endif
#ifdef __AVX512F__
static inline bool AnyLanes(Lanes<8>::M m) {
  return _mm512_test_epi64_mask((__m512i)m, (__m512i)m) != 0;
}
#endif

// table[index[i]] for W lanes: the vector unit's gather where it has one.
// 32-bit x86 builds load lane by lane instead: their gathers could not be
// checked (they stalled under test on an emulated CPU), the loads can.
static inline Lanes<2>::D GatherLanes(const double* table, Lanes<2>::I index) {
  return (Lanes<2>::D){table[index[0]], table[index[1]]};
}
#if defined(__i386__)
#ifdef __AVX2__
static inline Lanes<4>::D GatherLanes(const double* table, Lanes<4>::I index) {
  return (Lanes<4>::D){table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}
#endif
#ifdef __AVX512F__
static inline Lanes<8>::D GatherLanes(const double* table, Lanes<8>::I index) {
  return (Lanes<8>::D){table[index[0]], table[index[1]], table[index[2]], table[index[3]],
                       table[index[4]], table[index[5]], table[index[6]], table[index[7]]};
}
#endif
#else
#ifdef __AVX2__
static inline Lanes<4>::D GatherLanes(const double* table, Lanes<4>::I index) {
  return (Lanes<4>::D)_mm256_i32gather_pd(table, (__m128i)index, 8);
}
#endif
#ifdef __AVX512F__
static inline Lanes<8>::D GatherLanes(const double* table, Lanes<8>::I index) {
  return (Lanes<8>::D)_mm512_i32gather_pd((__m256i)index, table, 8);
}
#endif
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

// The nearest-point records of W pixels: the update rule of OfferPoint,
// lane by lane, with the records kept as candidate indices (kInitialSlot:
// the initial record).
template <int W>
struct NearestLanes {
  typename Lanes<W>::D d1, d2, i1, i2;
  typename Lanes<W>::M found;
};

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
// geometry is known (radius below 4000: see RenderRowsLanes). Each step is
// the scalar rule's arithmetic, lane by lane: MixChannel, ShadeChannel,
// ComputeDotPixel's output words and CompositePixel.
template <int W>
static inline void RenderLanesColor(const SketchParams* p, const CandidateList* list,
                                    const NearestLanes<W>* n, typename Lanes<W>::M inside,
                                    typename Lanes<W>::M blend, typename Lanes<W>::D cov,
                                    typename Lanes<W>::D w, typename Lanes<W>::D elevation,
                                    uint32_t* out, int lanes) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  typedef typename Lanes<W>::U U;

  // Lanes outside every dot keep backColor at coverage 0.
  U stroke = (U){} + (uint32_t)p->backColor, c = {};
  if (AnyLanes(inside)) {
    // DotColor of first and second, from the per-cell table.
    const bool anyBlend = AnyLanes(blend);
    const I a = TruncLanes<W>(n->i1);
    D c1[3], c2[3];
    for (int ch = 0; ch < 3; ++ch) c1[ch] = GatherLanes(list->color[ch], a);
    if (anyBlend) {
      const I b = TruncLanes<W>(n->i2);
      for (int ch = 0; ch < 3; ++ch) c2[ch] = GatherLanes(list->color[ch], b);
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
      D v = c1[ch];
      if (anyBlend) {
        const D mixed =
            __builtin_convertvector(TruncLanes<W>(c2[ch] * (1.0 - w) + c1[ch] * w), D);
        v = blend ? mixed : v;
      }
      I q;
      if (shade) {
        // ShadeChannel: capped above, NaN reads 0.
        const D lit = v * light + highlight;
        const I t = TruncLanes<W>(lit);
        const I capped = __builtin_convertvector((M)(lit > (double)kChannelMax), I);
        const I nan = __builtin_convertvector((M)(lit != lit), I);
        q = capped ? (I){} + kChannelMax : (nan ? (I){} : t);
      } else {
        q = __builtin_convertvector(v, I);
      }
      level[ch] = q >> kChannelShift;
    }
    const I in32 = __builtin_convertvector(inside, I);
    stroke = in32 ? ((U)level[0] << 16) | ((U)level[1] << 8) | (U)level[2]
                  : (U){} + (uint32_t)p->backColor;
    c = in32 ? (U)TruncLanes<W>(cov * (double)kCoverageFull) : (U){};
  }

  // CompositePixel.
  U src = {};
  if (lanes == W)
    memcpy(&src, out, sizeof src);
  else
    for (int i = 0; i < lanes; ++i) src[i] = out[i];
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
  if (lanes == W)
    memcpy(out, &result, sizeof result);
  else
    for (int i = 0; i < lanes; ++i) out[i] = result[i];
}

// The first and second points of W lanes.
template <int W>
static inline void GatherPoints(const CandidateList* list, const NearestLanes<W>* n,
                                typename Lanes<W>::D* x1, typename Lanes<W>::D* y1,
                                typename Lanes<W>::D* x2, typename Lanes<W>::D* y2) {
  const typename Lanes<W>::I a = TruncLanes<W>(n->i1), b = TruncLanes<W>(n->i2);
  *x1 = GatherLanes(list->x, a);
  *y1 = GatherLanes(list->y, a);
  *x2 = GatherLanes(list->x, b);
  *y2 = GatherLanes(list->y, b);
}

// W pixels of a home cell's run, radius below 4000: the same results as
// the rules, with the work that cannot change a lane's bytes left out.
// The elevation only when shading; the boundary weight only where some
// lane has a second dot within reach.
template <int W>
static inline void RenderLanesFast(const SketchParams* p, const CandidateList* list,
                                   const NearestLanes<W>* n, typename Lanes<W>::D fx, double fy,
                                   uint32_t* out, int lanes) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  const double radius = p->radius;
  const double radiusSq = radius * radius;
  const bool shade = p->shading == 1;
  const M inside = n->found & ~(M)(radiusSq < n->d1);
  const D dist1 = SqrtLanes(n->d1);
  const D cov = RimCoverageLanes<W>(radius, dist1);
  D elevation = {};
  if (shade) elevation = SqrtLanes(radiusSq - dist1 * dist1) / radius;
  const M reach2 = inside & (M)(n->d2 <= radiusSq);
  M blend = {};
  D w = {};
  if (AnyLanes(reach2)) {
    D x1, y1, x2, y2;
    GatherPoints<W>(list, n, &x1, &y1, &x2, &y2);
    // BoundaryWeight's operations; P2 matters only through the sign of
    // P1 * P2, which is the sign of P1 times that of P2's numerator when
    // neither quotient nor product can underflow or overflow.
    const D ex = x1 - x2;
    const D ey = y1 - y2;
    const D L = SqrtLanes(ex * ex + ey * ey);
    const D P1 = ((fx - x1) * ex + (fy - y1) * ey) / L;
    const D num2 = ex * (fx - x2) + ey * (fy - y2);
    const D absP1 = P1 < 0.0 ? -P1 : P1;
    w = L * 0.5 - absP1 + 0.5;
    w = 1.0 < w ? (D){} + 1.0 : w;
    const D absNum2 = num2 < 0.0 ? -num2 : num2;
    const M safe = (M)(absP1 >= 0x1p-100) & (M)(absP1 <= 0x1p100) & (M)(L >= 0x1p-100) &
                   (M)(L <= 0x1p100) & (M)(absNum2 >= 0x1p-400) & (M)(absNum2 <= 0x1p400);
    M between;
    if (AnyLanes(reach2 & ~safe)) {
      const D P2 = num2 / L;
      between = P1 * P2 <= 0.0;
    } else {
      between = (M)(P1 < 0.0) ^ (M)(num2 < 0.0);
    }
    blend = reach2 & between;
  }
  RenderLanesColor<W>(p, list, n, inside, blend, cov, w, elevation, out, lanes);
}

// Nearest-point search for R rows of W pixels each (rows with the same
// home row share their windows). A block of lanes may span two home cells:
// lanes in inB scan the candidates at slots baseB.., the others those at
// baseA.., each lane in its own window's order; the shorter list is padded
// with points at infinity, which never come nearer than the initial records.
// The rows' searches run side by side, which gives the processor
// independent work; each lane performs exactly the operations of the scalar
// search (FindNearestCandidates) on its own candidates.
template <int W, int R>
static inline void FindNearestPointsRows(CandidateList* list, int32_t baseA, int32_t countA,
                                         int32_t baseB, int32_t countB,
                                         typename Lanes<W>::M inB, typename Lanes<W>::D x,
                                         const double* y, double diagSq, NearestLanes<W>* n) {
  typedef typename Lanes<W>::D D;
  for (int r = 0; r < R; ++r) {
    n[r].d1 = n[r].d2 = (D){} + diagSq;
    n[r].i1 = n[r].i2 = (D){} + (double)kInitialSlot;
    n[r].found = (typename Lanes<W>::M){};
  }
  const int32_t count = countA > countB ? countA : countB;
  for (int32_t j = countA; j < count; ++j) list->x[baseA + j] = list->y[baseA + j] = 1.0 / 0.0;
  for (int32_t j = countB; j < count; ++j) list->x[baseB + j] = list->y[baseB + j] = 1.0 / 0.0;
  for (int32_t j = 0; j < count; ++j) {
    const D px = inB ? (D){} + list->x[baseB + j] : (D){} + list->x[baseA + j];
    const D py = inB ? (D){} + list->y[baseB + j] : (D){} + list->y[baseA + j];
    const D jd = inB ? (D){} + (double)(baseB + j) : (D){} + (double)(baseA + j);
    const D dx = px - x;
    const D dx2 = dx * dx;
    for (int r = 0; r < R; ++r) {
      const D dy = py - y[r];
      const D d = dx2 + dy * dy;
      const typename Lanes<W>::M nearer2 = d < n[r].d2;  // OfferPoint's gate
      const typename Lanes<W>::M nearer1 = d < n[r].d1;  // becomes first
      n[r].d2 = nearer1 ? n[r].d1 : (nearer2 ? d : n[r].d2);
      n[r].i2 = nearer1 ? n[r].i1 : (nearer2 ? jd : n[r].i2);
      n[r].d1 = nearer1 ? d : n[r].d1;
      n[r].i1 = nearer1 ? jd : n[r].i1;
      n[r].found |= nearer2;
    }
  }
}

// W pixels pixel by pixel after the lane search: radius 4000 and above,
// where a mixed channel can leave the int32 range.
template <int W>
static inline void RenderLanesScalar(const SketchParams* p, const CandidateList* list,
                                     const NearestLanes<W>& n, typename Lanes<W>::D fx,
                                     double fy, uint32_t* out, int lanes) {
  typedef typename Lanes<W>::D D;
  const double radius = p->radius;
  const double radiusSq = radius * radius;
  // Geometry of every lane; lanes outside a dot are computed and ignored.
  const D dist1 = SqrtLanes(n.d1);
  const D cov = RimCoverageLanes<W>(radius, dist1);
  D x1, y1, x2, y2;
  GatherPoints<W>(list, &n, &x1, &y1, &x2, &y2);
  D w;
  const typename Lanes<W>::M between = BoundaryWeightLanes<W>(fx, fy, x1, y1, x2, y2, &w);
  const D elevation = SqrtLanes(radiusSq - dist1 * dist1) / radius;
  for (int i = 0; i < lanes; ++i) {
    uint32_t stroke = (uint32_t)p->backColor, c = 0;
    if (n.found[i] && !(radiusSq < n.d1[i])) {
      const int32_t a = (int32_t)n.i1[i], b = (int32_t)n.i2[i];
      DotRGB rgb = {(int32_t)list->color[0][a], (int32_t)list->color[1][a],
                    (int32_t)list->color[2][a]};
      if (n.d2[i] <= radiusSq && between[i]) {
        rgb.r = MixChannel((int32_t)list->color[0][b], rgb.r, w[i]);
        rgb.g = MixChannel((int32_t)list->color[1][b], rgb.g, w[i]);
        rgb.b = MixChannel((int32_t)list->color[2][b], rgb.b, w[i]);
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
    out[i] = CompositePixel(p, out[i], stroke, c);
  }
}

// R image rows from y on, all with the same home row, W pixels at a time
// within each home cell's run.
template <int W, int R>
static void RenderRowsLanes(const SketchParams* p, const Lattice* lat, uint32_t* pixels,
                            int32_t y) {
  typedef typename Lanes<W>::D D;
  const int32_t width = p->width;
  const double cx = (width - 1) * 0.5;
  const double cy = (p->height - 1) * 0.5;
  const double diagSq = (double)width * width + (double)p->height * p->height;
  const int32_t homeRow = HomeCell((double)y, cy, p->pitch, p->halfRows);
  const uint64_t* masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  double fy[R];
  uint32_t* row[R];
  for (int r = 0; r < R; ++r) {
    fy[r] = y + r;
    row[r] = pixels + (size_t)(y + r) * width;
  }
  D ramp;
  for (int i = 0; i < W; ++i) ramp[i] = i;

  // Below this radius every mixed channel stays well inside the int32
  // range, where the lane conversions equal TruncToInt32; beyond it the
  // colour work goes pixel by pixel.
  const bool vectorColors = p->radius < 4000;

  // Blocks of W pixels run across home cell boundaries; a block spans at
  // most two home cells (it ends early at a third), whose candidates sit in
  // the list's two halves, home column c in half c & 1.
  CandidateList list;
  int32_t held[2] = {-1, -1}, count[2] = {0, 0};
  const auto hold = [&](int32_t c) {
    const int h = c & 1;
    if (held[h] != c) {
      count[h] = GatherCandidatesAt(p, lat, masks[c], homeRow, c, &list, 64 * h);
      held[h] = c;
    }
  };
  int32_t x = 0;
  while (x < width) {
    const int32_t homeCol = HomeCell(x, cx, p->pitch, p->halfCols);
    const int32_t endA = lat->colStart[homeCol + 1];
    hold(homeCol);
    const D fx = (double)x + ramp;
    int32_t blockEnd = x + W < width ? x + W : width;
    typename Lanes<W>::M inB = {};
    int32_t baseB = 64 * (homeCol & 1), countB = count[homeCol & 1];  // no second cell
    if (endA < blockEnd) {
      hold(homeCol + 1);
      baseB = 64 * ((homeCol + 1) & 1);
      countB = count[(homeCol + 1) & 1];
      const int32_t endB = lat->colStart[homeCol + 2];
      if (endB < blockEnd) blockEnd = endB;
      inB = fx >= (double)endA;
    }
    const int lanes = blockEnd - x;
    NearestLanes<W> n[R];
    FindNearestPointsRows<W, R>(&list, 64 * (homeCol & 1), count[homeCol & 1], baseB, countB,
                                inB, fx, fy, diagSq, n);
    for (int r = 0; r < R; ++r) {
      if (vectorColors)
        RenderLanesFast<W>(p, &list, &n[r], fx, fy[r], row[r] + x, lanes);
      else
        RenderLanesScalar<W>(p, &list, n[r], fx, fy[r], row[r] + x, lanes);
    }
    x = blockEnd;
  }
}

// Rows y .. y + count - 1 (count 1 or 2): two rows together when they share
// their home row, else one by one.
template <int W>
static void RenderRowPairLanes(const SketchParams* p, const Lattice* lat, uint32_t* pixels,
                               int32_t y, int32_t count) {
  const double cy = (p->height - 1) * 0.5;
  if (count == 2 &&
      HomeCell((double)y, cy, p->pitch, p->halfRows) ==
          HomeCell((double)(y + 1), cy, p->pitch, p->halfRows)) {
    RenderRowsLanes<W, 2>(p, lat, pixels, y);
    return;
  }
  for (int32_t r = 0; r < count; ++r) RenderRowsLanes<W, 1>(p, lat, pixels, y + r);
}

}  // namespace
}  // namespace velmora

#endif
