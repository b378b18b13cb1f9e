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

#include <type_traits>

#include "candidates.h"
#include "composite.h"
#include "dot_color.h"
#include "lattice.h"
#include "portable_pow.h"
#include "portable_pow_core.h"
#include "render_dots.h"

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
  // All lanes through the masked form: the plain one passes an undefined
  // source that GCC 12's own header warns about.
  return (Lanes<8>::D)_mm512_mask_sqrt_pd((__m512d)v, (__mmask8)0xFF, (__m512d)v);
}
#endif

// sqrt(s) for 0 <= s <= 2^60, estimated for the highlight's bounds: within a
// relative kRootEstimateError of the exact root, and exactly 0 at s = 0.
// SSE2 and AVX2 take the rounded root (within 2^-53). AVX-512 spares the
// divider, which the root would hold for many cycles: the 14-bit reciprocal
// root y0 = (1 + a)/sqrt(s), |a| < 2^-14, and one Newton step written as
// t h with t = s y0 and h = 1.5 - t y0/2 (NewtonRootLanes), three
// dependent operations after y0. Before rounding that is sqrt(s) (1 - 1.5
// a^2 - 0.5 a^3); with c = (1 + a) sqrt(1 + r1) (r1: t's rounding) it is
// sqrt(s) c (1.5 - c^2/2) sqrt(1 + r1) after t's rounding, and the fused h
// and the product add one rounding each: within 1.5 a'^2 + 0.5 |a'|^3 +
// 2.6 u of sqrt(s), |a'| <= |a| + 0.51 u.
template <int W>
constexpr double kRootEstimateError = W == 8 ? 0x1p-27 : 0x1p-53;
static_assert(1.5 * 0x1p-28 * (1 + 0x1p-38) + 0.5 * 0x1p-42 + 2.6 * 0x1p-53 <= 0x1p-27,
              "the Newton step's bound");
static inline Lanes<2>::D RootEstimateLanes(Lanes<2>::D s) { return SqrtLanes(s); }
#ifdef __AVX__
static inline Lanes<4>::D RootEstimateLanes(Lanes<4>::D s) { return SqrtLanes(s); }
#endif
#ifdef __AVX512F__
// Sixteen floats: the shading's single-precision lanes (NarrowLevelsLanes).
typedef float NarrowF __attribute__((vector_size(64)));
typedef int32_t NarrowI __attribute__((vector_size(64)));
typedef uint32_t NarrowU __attribute__((vector_size(64)));

// The 14-bit reciprocal root and the Newton factor h = 1.5 - t (y0 / 2)
// (fused; the halving is exact) for either lane type. The zero-masked
// forms: the plain ones pass an undefined source (as SqrtLanes).
static inline Lanes<8>::D ReciprocalRoot14(Lanes<8>::D s) {
  return (Lanes<8>::D)_mm512_maskz_rsqrt14_pd((__mmask8)0xFF, (__m512d)s);
}
static inline NarrowF ReciprocalRoot14(NarrowF s) {
  return (NarrowF)_mm512_maskz_rsqrt14_ps((__mmask16)0xFFFF, (__m512)s);
}
static inline Lanes<8>::D NewtonFactor(Lanes<8>::D t, Lanes<8>::D y0) {
  return (Lanes<8>::D)_mm512_fnmadd_pd((__m512d)t, (__m512d)(y0 * 0.5), _mm512_set1_pd(1.5));
}
static inline NarrowF NewtonFactor(NarrowF t, NarrowF y0) {
  return (NarrowF)_mm512_fnmadd_ps((__m512)t, (__m512)(y0 * 0.5f), _mm512_set1_ps(1.5f));
}

// The part RootEstimateLanes and RootNearLanes share: y0, t = s y0 and the
// Newton factor h, so that t h estimates sqrt(s) and y0 h its reciprocal.
template <class V>
struct NewtonRoot {
  V y0, t, h;
};
template <class V>
static inline NewtonRoot<V> NewtonRootLanes(V s) {
  NewtonRoot<V> n;
  n.y0 = ReciprocalRoot14(s);
  n.t = s * n.y0;
  n.h = NewtonFactor(n.t, n.y0);
  return n;
}

// Doubles (kRootEstimateError<8>) or floats (NarrowLevelsLanes' bound).
template <class V>
static inline V RootEstimateLanes(V s) {
  const NewtonRoot<V> n = NewtonRootLanes(s);
  return s > (V){} ? n.t * n.h : (V){};
}

// sqrt(x) within a relative 2^-50 for 2^-960 <= x <= 2^64, without the
// divider, which the rounded root would hold for many cycles: the Newton
// step above and one correction. s = t h is sqrt(x) (1 + f) with |f| <
// 2^-27.3 (RootEstimateLanes' bound), and y1 = y0 h, rounded, is
// (1 + e)/sqrt(x) with |e| <= 1.5 a^2 + |a|^3 / 2 + 2.6 u < 2^-27.4 (u =
// 2^-53; t's rounding enters h alone). The correction s + (x - s^2) y1 / 2
// (two fused operations, one rounding each) is sqrt(x) (1 - f^2 / 2 - (f +
// f^2 / 2) (e + u + e u)) before its last rounding: within 2^-54.1, and
// 2^-52.4 after it. The range keeps every intermediate normal.
static inline Lanes<8>::D RootNearLanes(Lanes<8>::D x) {
  const NewtonRoot<Lanes<8>::D> n = NewtonRootLanes(x);
  const Lanes<8>::D s = n.t * n.h, y1 = n.y0 * n.h;
  const __m512d r = _mm512_fnmadd_pd((__m512d)s, (__m512d)s, (__m512d)x);
  return (Lanes<8>::D)_mm512_fmadd_pd(r, (__m512d)(y1 * 0.5), (__m512d)s);
}
#endif

// A mask's lanes as bits, lane i in bit i.
static inline unsigned LaneBits(Lanes<2>::M m) { return (unsigned)_mm_movemask_pd((__m128d)m); }
#ifdef __AVX__
static inline unsigned LaneBits(Lanes<4>::M m) { return (unsigned)_mm256_movemask_pd((__m256d)m); }
#endif
#ifdef __AVX512F__
static inline unsigned LaneBits(Lanes<8>::M m) {
  return (unsigned)_mm512_test_epi64_mask((__m512i)m, (__m512i)m);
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

// column[index[i]] for W lanes of a candidate list's column (or of a
// table). With a list of at most 16 slots (small), the AVX-512 kernel picks
// from the two registers that hold them; otherwise lanes are gathered.
// 32-bit x86 builds load lane by lane instead of gathering: their gathers
// could not be checked (they stalled under test on an emulated CPU), the
// loads can.
static inline Lanes<2>::D LookupLanes(const double* column, Lanes<2>::M index, bool) {
  return (Lanes<2>::D){column[index[0]], column[index[1]]};
}
#ifdef __AVX2__
static inline Lanes<4>::D LookupLanes(const double* column, Lanes<4>::M index, bool) {
#if defined(__i386__)
  return (Lanes<4>::D){column[index[0]], column[index[1]], column[index[2]], column[index[3]]};
#else
  return (Lanes<4>::D)_mm256_i64gather_pd(column, (__m256i)index, 8);
#endif
}
#endif
#ifdef __AVX512F__
static_assert(kSmallListSlots == 16, "a small list is the two registers loaded below");
static inline Lanes<8>::D LookupLanes(const double* column, Lanes<8>::M index, bool small) {
  if (small)
    return (Lanes<8>::D)_mm512_permutex2var_pd(_mm512_loadu_pd(column), (__m512i)index,
                                               _mm512_loadu_pd(column + 8));
#if defined(__i386__)
  return (Lanes<8>::D){column[index[0]], column[index[1]], column[index[2]], column[index[3]],
                       column[index[4]], column[index[5]], column[index[6]], column[index[7]]};
#else
  // The masked form with a zeroed source: the unmasked one leaves its
  // source undefined, which GCC 12's own header then warns about.
  return (Lanes<8>::D)_mm512_mask_i64gather_pd(_mm512_setzero_pd(), (__mmask8)0xFF,
                                               (__m512i)index, column, 8);
#endif
}
#endif

// The first `lanes` pixels of a row from p (the others 0), and back. A
// vector's worth at once; short vectors at a row's end through masked loads
// and stores, which touch no memory past the last lane.
static inline void LoadPixelLanes(const uint32_t* p, int lanes, Lanes<2>::U* v) {
  *v = (Lanes<2>::U){p[0], 0};
  if (lanes == 2) (*v)[1] = p[1];
}
static inline void StorePixelLanes(uint32_t* p, Lanes<2>::U v, int lanes) {
  p[0] = v[0];
  if (lanes == 2) p[1] = v[1];
}
#ifdef __AVX2__
static inline __m128i FirstLanes4(int lanes) {
  return _mm_cmpgt_epi32(_mm_set1_epi32(lanes), _mm_setr_epi32(0, 1, 2, 3));
}
static inline void LoadPixelLanes(const uint32_t* p, int lanes, Lanes<4>::U* v) {
  *v = lanes == 4 ? (Lanes<4>::U)_mm_loadu_si128((const __m128i*)p)
                  : (Lanes<4>::U)_mm_maskload_epi32((const int*)p, FirstLanes4(lanes));
}
static inline void StorePixelLanes(uint32_t* p, Lanes<4>::U v, int lanes) {
  if (lanes == 4)
    _mm_storeu_si128((__m128i*)p, (__m128i)v);
  else
    _mm_maskstore_epi32((int*)p, FirstLanes4(lanes), (__m128i)v);
}
#endif
#ifdef __AVX512F__
static inline __m256i FirstLanes8(int lanes) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
static inline void LoadPixelLanes(const uint32_t* p, int lanes, Lanes<8>::U* v) {
  *v = lanes == 8 ? (Lanes<8>::U)_mm256_loadu_si256((const __m256i*)p)
                  : (Lanes<8>::U)_mm256_maskload_epi32((const int*)p, FirstLanes8(lanes));
}
static inline void StorePixelLanes(uint32_t* p, Lanes<8>::U v, int lanes) {
  if (lanes == 8)
    _mm256_storeu_si256((__m256i*)p, (__m256i)v);
  else
    _mm256_maskstore_epi32((int*)p, FirstLanes8(lanes), (__m256i)v);
}
#endif

// log x split for the power tables: mantissa m, exponent kd and the table
// entry picked by the bits of x (lanes outside `normal` take x = 1).
template <int W>
struct LogSplit {
  typename Lanes<W>::D m, kd, invc, logcHi, logcLo;
};

template <int W>
__attribute__((always_inline)) static inline LogSplit<W> SplitLogLanes(
    typename Lanes<W>::D x, typename Lanes<W>::M normal) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  const M ix = normal ? (M)x : (M){} + (int64_t)0x3FF0000000000000ll;
  const M entry = ((ix >> (52 - 7)) & 127) * 3;
  LogSplit<W> r;
  r.m = (D)((ix & (int64_t)0x000FFFFFFFFFFFFFll) | (int64_t)0x3FF0000000000000ll);
  r.kd = __builtin_convertvector(__builtin_convertvector((ix >> 52) - 1023, I), D);
  r.invc = LookupLanes(&kLogTable[0].invc, entry, false);
  r.logcHi = LookupLanes(&kLogTable[0].logcHi, entry, false);
  r.logcLo = LookupLanes(&kLogTable[0].logcLo, entry, false);
  return r;
}

// PortablePow(x[i], y) for the lanes in want (0 elsewhere): the same
// operations as the scalar function (portable_pow_core.h), lane by lane.
// Bases outside the normal range below 1, unusual exponents and results
// near underflow go to the scalar function.
template <int W>
static inline typename Lanes<W>::D PowLanes(typename Lanes<W>::D x, double y,
                                            typename Lanes<W>::M want) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  D result = {};
  if (!(y > 0.0 && y <= 0x1p900)) {
    for (int i = 0; i < W; ++i)
      if (want[i]) result[i] = PortablePow(x[i], y);
    return result;
  }
  const M normal = want & (M)(x >= 0x1p-1022) & (M)(x < 1.0);
  const LogSplit<W> ls = SplitLogLanes<W>(x, normal);
  const D m = ls.m, kd = ls.kd, invc = ls.invc, logcHi = ls.logcHi, logcLo = ls.logcLo;
  const PowDD<D> l = PowLogCore<D>(m, kd, invc, logcHi, logcLo);
  const PowDD<D> t = PowScale<D>((D){} + y, l);
  // exp: t.hi < 0 here; below -746 the result is 0, where the index would
  // not fit an int32 either.
  const D ke = PowRoundIndex<D>(t.hi);
  const M inRange = (M)(t.hi >= -746.0);
  const I ki = __builtin_convertvector(inRange, I) ? TruncLanes<W>(ke) : (I){};
  const I j = ki & 127;
  const I e = (ki - j) >> 7;  // an exact multiple of 128
  const M j2 = __builtin_convertvector(j, M) * 2;
  const D t2hi = LookupLanes(&kExp2Table[0].hi, j2, false);
  const D t2lo = LookupLanes(&kExp2Table[0].lo, j2, false);
  const M e64 = __builtin_convertvector(e, M);
  const M normalScale = (M)(e64 >= -1021);
  const D scale = normalScale ? (D)((e64 + 1023) << 52) : (D){};
  const PowDD<D> r = PowExpCore<D>(t.hi, t.lo, ke, t2hi, t2lo);
  const D scaled = (r.hi + r.lo) * scale;
  result = want & normal & inRange ? scaled : (D){};
  // Lanes for the scalar function: bases outside the normal range below 1,
  // and results near underflow.
  const M slow = want & (~normal | (inRange & ~normalScale));
  if (AnyLanes(slow))
    for (int i = 0; i < W; ++i) {
      if (!slow[i]) continue;
      result[i] = normal[i] ? PowExpScaled(t.hi[i], t.lo[i]) : PortablePow(x[i], y);
    }
  return result;
}

// out[i] = f(lanes of x, the lanes in use)[i] over n values, W at a time
// (the kernel table's test hooks).
template <int W, typename F>
static void MapRowLanes(const double* x, int32_t n, double* out, F f) {
  typedef typename Lanes<W>::D D;
  for (int32_t i = 0; i < n; i += W) {
    const int lanes = n - i < W ? n - i : W;
    D v = {};
    typename Lanes<W>::M want = {};
    for (int k = 0; k < lanes; ++k) {
      v[k] = x[i + k];
      want[k] = -1;
    }
    const D r = f(v, want);
    for (int k = 0; k < lanes; ++k) out[i + k] = r[k];
  }
}

// PowLanes over n bases, W at a time (every lane wanted).
template <int W>
static void PowRowLanes(const double* x, int32_t n, double y, double* out) {
  MapRowLanes<W>(x, n, out, [y](typename Lanes<W>::D v, typename Lanes<W>::M want) {
    return PowLanes<W>(v, y, want);
  });
}

// The shading highlight: exact at the price of a cheap power function.
//
// Why the bytes equal those of PortablePow everywhere. A lit channel's byte
// is Level(q * light + H(pw)) with H(pw) = (pw * specular) * kChannelMax and
// Level(v) = (v > kChannelMax ? kChannelMax : trunc(v)) >> kChannelShift.
// For a fixed lane and channel, everything but pw is fixed; each step from
// pw to the byte is monotone (a product with a fixed factor of one sign, a
// sum with a fixed term, rounding to nearest, the cap, truncation and the
// shift are all monotone while the values stay finite). So if pw lies in
// [lo, hi] and Level gives the same byte at both ends, with finite values at
// both, it gives that byte at pw too. The lanes take lo and hi from a cheap
// approximation with a proven error bound; where a channel's ends disagree,
// a value is not finite, or the bound does not apply, the lane takes the
// exact PortablePow.
//
// The cheap approximations, each with a relative error bound d such that
// [r (1 - d), r (1 + d)], computed and rounded, contains PortablePow's
// result. PortablePow is within 2^-52 of x^y (it is correctly rounded but
// for values within 2^-60 of a rounding boundary); u = 2^-53 below.
//
// A whole exponent n in 1..kMaxWholeExponent: x^n by repeated squaring.
// Each computed x^k is a rounded product of two computed powers x^a, x^b
// (a + b = k); by induction its relative error lies within (1 +- u)^(k-1)
// - 1 while every product is a normal number. With 0 <= x <= 1 the computed
// powers never grow (rounding is monotone and each factor is at most 1), so
// a result of at least 2^-1000 means every product was normal. For n <= 1024
// the error is below 1023 u < 2^-42.99, so r (1 +- 2^-42) contains
// PortablePow's result and d = 2^-40 leaves room for the rounding of the
// ends.
//
// Any other exponent 0 < y <= kMaxTableExponent: exp(y log x) in plain
// doubles from PortablePow's own tables. log: x = 2^k m, r = m invc - 1
// with |r| < 2^-7.77 over the table; the product m invc rounds once (error
// <= 1.01 u, the subtraction is exact), the series to r^6/6 leaves out less
// than 2^-57, and the three sums round at most u (2 |L| + 2^-6); so the
// computed L is within 2^-52 (1 + |L|) of log x, and t = y L within
// 2^-52 y + 2^-51 |t| of y log x. exp: t = kd ln2/128 + rr with
// |rr| < 2^-8.4 (kd ln2hi/128 exact, the rest rounding well below 2^-60),
// the series to rr^5/120 leaves out less than 2^-59 and 2^(j/128) (1 + q)
// rounds within 3 u; the power of two is exact for t >= -700. So the result
// is within a factor exp(+-E) (1 +- 2^-50) of x^y with E = 2^-48 (y + |t| + 1)
// (four times the error above), and d = 2 E + 2^-45 covers it while E is
// at most 2^-10 (exp(E) - 1 <= E + E^2 < 1.001 E there).
//
// The base. The elevation e itself is known only as an estimate x, with e
// in [x (1 - b), x (1 + b)] and 0 <= e <= 1 (b: HighlightPlan::baseError;
// clamping x to 1 keeps both). Then e^y = x^y (e/x)^y lies within a factor
// 1 +- 1.01 y b of x^y wherever y b <= 2^-10 ((1 + b)^y <= exp(y b) <=
// 1 + y b + (y b)^2, and (1 - b)^y >= 1 - y b). So the squaring's bound
// becomes d = 2^-40 + 2 n b, and the tables' E grows by 2 y b.
//
// An even whole exponent n = 2m: x2^m by the same squaring, with x2 an
// estimate of e^2 within the same factor 1 +- b (clamped to 1): e^n =
// (e^2)^m lies within 1 +- 1.01 m b of x2^m, inside the same d, and m - 1
// products round instead of n - 1. The kernel takes x2 from the squared
// elevation's numerator without its root, so the power does not wait for
// the root.
//
// Tiny results. Squaring: if the computed x^n is below 2^-1000, take the
// last computed power at or above 2^-1000 (or x itself, if none): the exact
// product after it is below 2^-1000 (rounding is monotone) and is x^k
// within 2^-42, so x^n <= x^k < 2^-999, e^n < 2^-999 (1 + 1.01 n b) and
// PortablePow's result lies in [0, 2^-998]; the same holds for x2^m, with
// x2 for x. Tables: t < -700 with E at most 2^-10 gives e^y < e^-699.99, so
// the result lies in [0, 2^-1000].
constexpr int32_t kMaxWholeExponent = 1024;
constexpr double kMaxTableExponent = 0x1p20;
// The base's error bound b is at most the widest root estimate's plus 2^-50
// (ShadeLevelsLanes), so n b stays far below 2^-10 for every whole n.
static_assert(kMaxWholeExponent * (kRootEstimateError<8> + 0x1p-50) <= 0x1p-10,
              "whole exponents keep n b <= 2^-10");

// How the lanes of one call bound the highlight's power.
struct HighlightPlan {
  int32_t whole;   // the exponent when it is whole and in 1..kMaxWholeExponent, else 0
  bool table;      // any other exponent in 0..kMaxTableExponent: the tables
  bool one;        // exponent 0: PortablePow gives exactly 1 for every base
  bool exactOnly;  // every lane takes PortablePow (tests: ForceExactHighlight)
  bool small;      // every lit value of a bounded lane is finite and inside the int32 range
  int32_t half;    // whole / 2 when whole is even, else 0: the power from e^2
  double invRadius;   // 1 / radius, rounded: the estimate's factor (ShadeLevelsLanes)
  double invRadiusSq; // 1 / radius^2, rounded twice
  double baseError;   // b: the base's relative error bound
  double wholeBound;  // d of the squaring: 2^-40 + 2 n b
  double tableSlack;  // what the base adds to the tables' E: 2 y b
  double litSlack;    // how far the lit value's two ends move out (ShadeLevelsLanes)
};

// A lit value is q light + H with light = e diffuse + ambient and
// H = pw specular kChannelMax, where a bounded lane has 0 <= e <= 1 and
// 0 <= pw <= 1 + 2^-9 (give or take a few roundings; the light terms are
// never negative), and the two ends move out by litSlack, at most
// kChannelMax kSmallLight 2^-24. With ambient + diffuse + specular at most
// kSmallLight and 0 <= q <= kChannelMax that is below 4010 kChannelMax < 2^31.
constexpr double kSmallLight = 4000.0;
static_assert(4010.0 * kChannelMax < 2147483648.0, "lit values of a small plan fit an int32");

// lightSum: ambient + diffuse + specular (each at least 0); rootError: the
// kernel's kRootEstimateError.
static inline HighlightPlan MakeHighlightPlan(double shininess, double lightSum, double radius,
                                              double rootError) {
  HighlightPlan plan = {0,   false, shininess == 0.0, ExactHighlightForced(),
                        lightSum <= kSmallLight, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (shininess >= 1.0 && shininess <= kMaxWholeExponent && shininess == (double)(int32_t)shininess)
    plan.whole = (int32_t)shininess;
  else
    plan.table = shininess > 0.0 && shininess <= kMaxTableExponent;
  plan.half = plan.whole % 2 == 0 ? plan.whole / 2 : 0;
  plan.invRadius = 1.0 / radius;
  plan.invRadiusSq = 1.0 / (radius * radius);
  plan.baseError = rootError + 0x1p-50;
  plan.wholeBound = 0x1p-40 + 2.0 * plan.whole * plan.baseError;
  plan.tableSlack = plan.table ? 2.0 * shininess * plan.baseError : 0.0;
  plan.litSlack = 2.0 * kChannelMax * lightSum * plan.baseError;
  return plan;
}

// x^n by left-to-right binary powering (n >= 1).
template <class D>
static inline D PowWholeLanes(D x, int32_t n) {
  D r = x;
  int bit = 30 - __builtin_clz((unsigned)n);
  for (; bit >= 0; --bit) {
    r = r * r;
    if ((n >> bit) & 1) r = r * x;
  }
  return r;
}

// exp(y log x) from the tables for x in [2^-1022, 1] (other lanes: x = 1),
// and the lanes' error bound d (see above; slack is the base's share of E).
template <int W>
__attribute__((always_inline)) static inline typename Lanes<W>::D PowTableLanes(
    typename Lanes<W>::D x, double y, double slack, typename Lanes<W>::M normal,
    typename Lanes<W>::D* bound, typename Lanes<W>::M* inRange, typename Lanes<W>::M* tiny) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  const LogSplit<W> ls = SplitLogLanes<W>(x, normal);
  const D m = ls.m, kd = ls.kd, invc = ls.invc, logcHi = ls.logcHi, logcLo = ls.logcLo;
  const D r = m * invc - 1.0;
  const D p = r + r * r *
                      (-kInvInt[2] +
                       r * (kInvInt[3] + r * (-kInvInt[4] + r * (kInvInt[5] - r * kInvInt[6]))));
  const D L = (kd * kLn2Hi + logcHi) + ((p + logcLo) + kd * kLn2Lo);
  const D t = y * L;
  const D absT = t < 0.0 ? -t : t;
  const D e = (y + absT + 1.0) * 0x1p-48 + slack;
  *bound = 2.0 * e + 0x1p-45;
  *inRange = (M)(t >= -700.0) & (M)(t <= 1.0) & (M)(e <= 0x1p-10);
  *tiny = (M)(t < -700.0) & (M)(e <= 0x1p-10);
  const D tc = *inRange ? t : (D){};
  const D ke = PowRoundIndex<D>(tc);
  const I ki = TruncLanes<W>(ke);
  const I j = ki & 127;
  const M e64 = __builtin_convertvector((ki - j) >> 7, M);
  const M j2 = __builtin_convertvector(j, M) * 2;
  const D t2hi = LookupLanes(&kExp2Table[0].hi, j2, false);
  const D t2lo = LookupLanes(&kExp2Table[0].lo, j2, false);
  const D rr = (tc - ke * kLn2NHi) - ke * kLn2NLo;
  const D q =
      rr + rr * rr * (kInvFact[0] + rr * (kInvFact[1] + rr * (kInvFact[2] + rr * kInvFact[3])));
  return (t2hi + (t2hi * q + t2lo)) * (D)((e64 + 1023) << 52);
}

// Bounds [lo, hi] of PortablePow(e, y), for the lanes returned, from the
// base's estimate x, or from x2, the estimate of e^2, for an even whole
// exponent (see above); the others must take the exact function.
template <int W>
__attribute__((always_inline)) static inline typename Lanes<W>::M PowBoundsLanes(
    const HighlightPlan& plan, double y, typename Lanes<W>::D x, typename Lanes<W>::D x2,
    typename Lanes<W>::D* lo, typename Lanes<W>::D* hi) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  if (plan.whole) {
    const D r = plan.half ? PowWholeLanes(x2, plan.half) : PowWholeLanes(x, plan.whole);
    const M tiny = (M)(r < 0x1p-1000);
    *lo = tiny ? (D){} : r * (1.0 - plan.wholeBound);
    *hi = tiny ? (D){} + 0x1p-998 : r * (1.0 + plan.wholeBound);
    return (M)(x >= 0.0) & (M)(x <= 1.0);
  }
  // e may lie a factor 1 - b below x: keep it normal.
  const M normal = (M)(x >= 0x1p-1021) & (M)(x <= 1.0);
  D d;
  M inRange, tiny;
  const D r = PowTableLanes<W>(x, y, plan.tableSlack, normal, &d, &inRange, &tiny);
  *lo = tiny ? (D){} : r * (1.0 - d);
  *hi = tiny ? (D){} + 0x1p-1000 : r * (1.0 + d);
  return normal & (inRange | tiny);
}

// Level of each lit channel (the shift already applied) and whether the
// value was finite.
template <int W>
__attribute__((always_inline)) static inline void LitLevels(const typename Lanes<W>::I q[3],
                                                            typename Lanes<W>::D light,
                                                            typename Lanes<W>::D highlight,
                                                            typename Lanes<W>::I level[3],
                                                            typename Lanes<W>::M* finite) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  M ok = (M){} - 1;
  for (int ch = 0; ch < 3; ++ch) {
    // ShadeChannel: capped above, NaN reads 0.
    const D lit = __builtin_convertvector(q[ch], D) * light + highlight;
    const I t = TruncLanes<W>(lit);
    const I capped = __builtin_convertvector((M)(lit > (double)kChannelMax), I);
    const I nan = __builtin_convertvector((M)(lit != lit), I);
    level[ch] = (capped ? (I){} + kChannelMax : (nan ? (I){} : t)) >> kChannelShift;
    ok &= (M)(lit - lit == 0.0);
  }
  *finite = ok;
}

// A lit channel's level from the truncations of its two ends (see
// ShadeLevelsLanes' small plan), with the bits in which they differ added
// to differ (with wild, also a channel value outside 0..kChannelMax): the
// level is decided where differ has none at or above kChannelShift.
template <class U, class I>
__attribute__((always_inline)) static inline I LevelOfEnds(I tLo, I tHi, I q, bool wild,
                                                           I* differ) {
  *differ |= tLo ^ tHi;
  if (wild) *differ |= (I)((U)q > (uint32_t)kChannelMax);
  return (tLo < kChannelMax ? tLo : (I){} + kChannelMax) >> kChannelShift;
}

// The levels of the lanes in exact from the exact elevation, light and
// PortablePow; the other lanes keep theirs. Out of line, so the rare path
// does not crowd the common one; its vectors go by pointer (64-bit Windows
// passes vectors by reference to copies GCC does not always align).
template <int W>
__attribute__((noinline, cold)) static void ExactLevelsLanes(
    const SketchParams* p, const typename Lanes<W>::D* rise, const typename Lanes<W>::M* exact,
    const typename Lanes<W>::I q[3], typename Lanes<W>::I level[3]) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::I I;
  const D elevation = SqrtLanes(*rise) / p->radius;
  const D light = elevation * p->diffuse + p->ambient;
  const D power = PowLanes<W>(elevation, p->shininess, *exact);
  I exactLevel[3];
  typename Lanes<W>::M finite;
  LitLevels<W>(q, light, power * p->specular * (double)kChannelMax, exactLevel, &finite);
  const I take = __builtin_convertvector(*exact, I);
  for (int ch = 0; ch < 3; ++ch) level[ch] = take ? exactLevel[ch] : level[ch];
}

// The shaded levels of the lanes in inside from their mixed channels q and
// rise = radius^2 - dist1^2, the square of the elevation's numerator.
//
// Where the plan is small and bounded, the elevation itself is estimated.
// In a lane inside its dot, d1 <= radius^2 gives dist1 <= radius (the
// rounded root of a rounded square is the number again), so 0 <= rise <=
// radius^2 and the rule's elevation fl(fl(sqrt(rise)) / radius) lies in
// 0..1. x = min(RootEstimateLanes(rise) invRadius, 1) is within a factor
// 1 +- b of it: the root estimate's error and four roundings (1/radius and
// the product here, the rule's root and division), b = kRootEstimateError
// + 2^-50. x2 = min(rise fl(1 / fl(radius^2)), 1) is within a factor
// 1 +- 7.1 u < 1 +- 2^-50 of the rule's elevation squared (three roundings
// against the square of two). The power is bounded from x, or from x2 for
// an even whole exponent, and the light from x. For q >= 0 the lit value
// fl(fl(q light) + H) grows with light and with H; the estimated light
// fl(fl(x diffuse) + ambient) moves fl(q light) by at most
// kChannelMax (diffuse + ambient) (b + 6.2 u), so widening H's two ends by
// litSlack = 2 kChannelMax (ambient + diffuse + specular) b (which still
// exceeds that after the widening's own rounding) keeps the rule's lit value
// between the two ends' values.
template <int W>
__attribute__((always_inline)) static inline void ShadeLevelsLanes(
    const SketchParams* p, const HighlightPlan& plan, typename Lanes<W>::D rise,
    typename Lanes<W>::M inside, bool wild, const typename Lanes<W>::I q[3],
    typename Lanes<W>::I level[3]) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  typedef typename Lanes<W>::I I;
  typedef typename Lanes<W>::U U;
  const double scale = p->specular;
  if (plan.one && !plan.exactOnly) {
    M finite;
    const D light = SqrtLanes(rise) / p->radius * p->diffuse + p->ambient;
    LitLevels<W>(q, light, (D){} + 1.0 * scale * (double)kChannelMax, level, &finite);
    return;
  }
  M doubt = inside;
  if ((plan.whole || plan.table) && !plan.exactOnly) {
    M agree;
    if (plan.small) {
      // Small plan: the lit values of a bounded lane with 0 <= q <=
      // kChannelMax (a dot colour, or a mix of two with a weight in 0..1,
      // which holds unless wild; when wild, lanes outside take the exact
      // path) are finite and fit an int32, so Level(v) = min(trunc(v),
      // kChannelMax) >> kChannelShift = min(trunc(v) >> kChannelShift, 255),
      // a monotone function of trunc(v): where the two ends' truncations
      // agree above the shift, so do their levels (a negative low end, from
      // the widening, differs from any high end in its sign bit).
      const D e = plan.invRadius * RootEstimateLanes(rise);
      const D x = e < 1.0 ? e : (D){} + 1.0;
      const D light = x * p->diffuse + p->ambient;
      const D s2 = plan.half ? rise * plan.invRadiusSq : x;
      const D x2 = s2 < 1.0 ? s2 : (D){} + 1.0;  // only even whole exponents read it
      D lo, hi;
      agree = PowBoundsLanes<W>(plan, p->shininess, x, x2, &lo, &hi);
      const D highLo = lo * scale * (double)kChannelMax - plan.litSlack;
      const D highHi = hi * scale * (double)kChannelMax + plan.litSlack;
      I differ = {};
      for (int ch = 0; ch < 3; ++ch) {
        const D lit = __builtin_convertvector(q[ch], D) * light;
        const I tLo = TruncLanes<W>(lit + highLo), tHi = TruncLanes<W>(lit + highHi);
        level[ch] = LevelOfEnds<U>(tLo, tHi, q[ch], wild, &differ);
      }
      agree &= __builtin_convertvector((differ >> kChannelShift) == 0, M);
    } else {
      const D elevation = SqrtLanes(rise) / p->radius;
      const D light = elevation * p->diffuse + p->ambient;
      D lo, hi;
      const D square = plan.half ? elevation * elevation : elevation;
      agree = PowBoundsLanes<W>(plan, p->shininess, elevation, square, &lo, &hi);
      I levelHi[3];
      M finiteLo, finiteHi;
      LitLevels<W>(q, light, lo * scale * (double)kChannelMax, level, &finiteLo);
      LitLevels<W>(q, light, hi * scale * (double)kChannelMax, levelHi, &finiteHi);
      agree &= finiteLo & finiteHi;
      for (int ch = 0; ch < 3; ++ch) agree &= __builtin_convertvector(level[ch] == levelHi[ch], M);
    }
    doubt = inside & ~agree;
  } else {
    for (int ch = 0; ch < 3; ++ch) level[ch] = (I){};
  }
  CountHighlightLanes(LaneBits(inside), LaneBits(doubt));
  if (AnyLanes(doubt)) ExactLevelsLanes<W>(p, &rise, &doubt, q, level);
}

// The shading's first try in single precision, two rows of 8 lanes in one
// 16-lane vector: the same argument as above with wider bounds. Where its
// ends agree the lane has its level; the others take ShadeLevelsLanes (and
// through it, rarely, the exact power). For an even whole exponent n = 2m,
// m <= kMaxNarrowHalf, with a small plan, a radius in 2^-30..4000 and each
// of ambient, diffuse and specular 0 or at least 2^-20, every float below
// that is not 0 is normal. u = 2^-24, u53 = 2^-53; E, light, P = fl(q
// light), H and lit are the rule's values.
//
// The rise: the lanes take the rule's fl(radius^2 - fl(dist1^2)), dist1 =
// fl(sqrt(d1)), or rA = fl(radius^2 - d1) (d1 <= radius^2 inside a dot),
// which spares the root; fl(dist1^2) lies within 3.01 u53 d1 of d1, so the
// two differ by at most 3.02 u53 radius^2, and either, when positive, is at
// least radius^2 2^-54. With rA the one taken and EA = sqrt(rA) / radius,
// |E^2 - EA^2| <= 2^-50 and |E - EA| <= 2^-25.
// The elevation: x = min(fl(t h / radius), 1) from rA rounded to float,
// with t h the Newton step of RootEstimateLanes in float (within 1.5 a'^2 +
// 0.5 a'^3 + 2.6 u of the root, |a'| <= 2^-14 + 0.51 u); with the input's
// rounding (u/2), 1/radius rounded twice, the product and the rule's two
// roundings, x lies within a factor 1 +- kNarrowBaseError = bf of EA, so
// within E bf + 2^-25 (1.01) of E.
// The light fl(fl(x diffuse) + ambient) (factors rounded to float) lies
// within (diffuse + ambient) (bf + 3 u + 2^-52) + 0.51 u diffuse of the
// rule's, so A = fl(q light) lies within Dq = kChannelMax ((diffuse +
// ambient) (bf + 4 u + 2^-51) + 0.51 u diffuse) of P.
// The power: x2 = fl(rA / radius^2), the same roundings, is within a factor
// 1 +- b2 = 3.02 u of EA^2; clamped to 1 above and to T = 2^-floor(100 / m)
// below, x2^m by squaring (m - 1 roundings at most, every product at least
// T^m >= 2^-100) lies within pw (1 +- D), D = 1.01 (m b2 + (m - 1) u) +
// 2^-51, of PortablePow at EA (itself within 2^-52 of EA^n), and EA^n
// within m 2^-50 < 2^-45 of E^n; a lane clamped to T has E^n <= T^m (1 +
// 1.02 m b2) + 2^-45 above, and 0 below.
// H' = fl(pw fl(specular kChannelMax)) gives H in H' (1 +- C) +- 2^-45
// kChannelMax specular with C = D + 2.05 u + 2^-51, except that the clamped
// lanes' H may be as low as 0.
// The ends: fl(A + fl(fl(H' (1 -+ C)) -+ M)) with M = 16 u kChannelMax
// (ambient + diffuse + specular). Against lit = fl(P + H), the low end
// falls short by at least M (1 - 2.02 u) - Dq - 3.02 u H' - 1.01 u A -
// 2^-45 kChannelMax specular - u53 (P + H), which is >= 0 as M exceeds
// kChannelMax (ambient + diffuse + specular) (bf + 5.53 u + 2^-45) (1 +
// 2.1 u), and H' of a clamped lane (< 2^-100 kChannelMax specular) is far
// below M; the high end likewise.
constexpr int32_t kMaxNarrowHalf = 16;
constexpr double kNarrowU = 0x1p-24;
constexpr double kNarrowA = 0x1p-14 + 0.51 * kNarrowU;
constexpr double kNarrowBaseError = 6 * kNarrowU;
static_assert((1.5 * kNarrowA * kNarrowA + 0.5 * kNarrowA * kNarrowA * kNarrowA + 2.6 * kNarrowU +
               0.5 * kNarrowU + 2 * kNarrowU + 0x1p-53 + 0x1p-52) * 1.001 <= kNarrowBaseError,
              "the float elevation's bound");
static_assert((kNarrowBaseError + 5.53 * kNarrowU + 0x1p-45) * (1 + 2.1 * kNarrowU) <=
                  16 * kNarrowU * (1 - 2.02 * kNarrowU) * (1 - kNarrowU),
              "the margin M covers the roundings (its own float rounding included)");

struct NarrowShade {
  bool on;
  int32_t half;
  float invRadius, invRadiusSq, diffuse, ambient, scale, floor, low, high, margin;
};

static inline bool NarrowLightTerm(double v) { return v == 0.0 || v >= 0x1p-20; }

static inline NarrowShade MakeNarrowShade(const SketchParams* p, const HighlightPlan& plan) {
  NarrowShade s = {};
  const int32_t m = plan.half;
  s.on = m >= 1 && m <= kMaxNarrowHalf && plan.small && !plan.exactOnly &&
         p->radius >= 0x1p-30 && p->radius < 4000 && NarrowLightTerm(p->ambient) &&
         NarrowLightTerm(p->diffuse) && NarrowLightTerm(p->specular);
  if (!s.on) return s;
  s.half = m;
  s.invRadius = (float)plan.invRadius;
  s.invRadiusSq = (float)plan.invRadiusSq;
  s.diffuse = (float)p->diffuse;
  s.ambient = (float)p->ambient;
  s.scale = (float)(p->specular * (double)kChannelMax);
  s.floor = (float)ldexp(1.0, -(100 / m));
  const double D = 1.01 * (m * 3.02 * kNarrowU + (m - 1) * kNarrowU) + 0x1p-51;
  const double C = D + 2.05 * kNarrowU + 0x1p-51;
  // Rounded to nearest, the spacing of floats next to 1 keeps low <= 1 - C
  // and high >= 1 + C.
  s.low = (float)(1.0 - C - 0x1p-24);
  s.high = (float)(1.0 + C + 0x1p-23);
  s.margin = (float)(16 * kNarrowU * (double)kChannelMax * (p->ambient + p->diffuse + p->specular));
  return s;
}

#ifdef __AVX512F__
// The light and the highlight's two ends of 16 lanes.
struct NarrowLight {
  NarrowF light, highLo, highHi;
};

__attribute__((always_inline)) static inline NarrowLight NarrowLightLanes(const NarrowShade& s,
                                                                          NarrowF rise) {
  const NarrowF e = RootEstimateLanes(rise) * s.invRadius;
  const NarrowF x = e < 1.0f ? e : (NarrowF){} + 1.0f;
  const NarrowF r2 = rise * s.invRadiusSq;
  const NarrowF c2 = r2 < 1.0f ? r2 : (NarrowF){} + 1.0f;
  const NarrowF x2 = c2 > s.floor ? c2 : (NarrowF){} + s.floor;
  const NarrowF high = PowWholeLanes(x2, s.half) * s.scale;
  NarrowLight l;
  l.light = x * s.diffuse + s.ambient;
  l.highLo = high * s.low - s.margin;
  l.highHi = high * s.high + s.margin;
  return l;
}

// The two ends of the lit value of channel value q.
__attribute__((always_inline)) static inline void NarrowLitLanes(const NarrowLight& l, NarrowI q,
                                                                 NarrowF* lo, NarrowF* hi) {
  const NarrowF lit = __builtin_convertvector(q, NarrowF) * l.light;
  *lo = lit + l.highLo;
  *hi = lit + l.highHi;
}

// The 8 lanes of two rows as one 16-lane vector, and back.
static inline NarrowF JoinRows(Lanes<8>::D a, Lanes<8>::D b) {
  typedef float F8 __attribute__((vector_size(32)));
  const F8 fa = __builtin_convertvector(a, F8), fb = __builtin_convertvector(b, F8);
  return __builtin_shufflevector(fa, fb, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
static inline NarrowI JoinRows(Lanes<8>::I a, Lanes<8>::I b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The shaded levels of two rows' lanes from their mixed channels and rises;
// returns the lanes (row a in bits 0-7, row b in 8-15) whose levels are
// decided. With wild, a lane with a channel outside 0..kChannelMax is not.
__attribute__((always_inline)) static inline unsigned NarrowLevelsLanes(
    const NarrowShade& s, Lanes<8>::D riseA, Lanes<8>::D riseB, bool wild,
    const Lanes<8>::I qA[3], const Lanes<8>::I qB[3], Lanes<8>::I levelA[3],
    Lanes<8>::I levelB[3]) {
  const NarrowLight l = NarrowLightLanes(s, JoinRows(riseA, riseB));
  NarrowI differ = {};
  for (int ch = 0; ch < 3; ++ch) {
    const NarrowI q = JoinRows(qA[ch], qB[ch]);
    NarrowF lo, hi;
    NarrowLitLanes(l, q, &lo, &hi);
    const NarrowI tLo = __builtin_convertvector(lo, NarrowI);
    const NarrowI tHi = __builtin_convertvector(hi, NarrowI);
    const NarrowI level = LevelOfEnds<NarrowU>(tLo, tHi, q, wild, &differ);
    levelA[ch] = __builtin_shufflevector(level, level, 0, 1, 2, 3, 4, 5, 6, 7);
    levelB[ch] = __builtin_shufflevector(level, level, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  return (unsigned)_mm512_cmpeq_epi32_mask((__m512i)(differ >> kChannelShift),
                                           _mm512_setzero_si512());
}
#endif

// The nearest-point records of W pixels: the update rule of OfferPoint,
// lane by lane, with the records kept as slots of the candidate list.
template <int W>
struct NearestLanes {
  typename Lanes<W>::D d1, d2;
  typename Lanes<W>::M i1, i2, found;
};

// RimCoverage for W distances, as min(radius - dist, 1): where dist <
// radius - 1 (computed; exact for radius >= 1, and below 0 <= dist for
// smaller radii) radius - dist exceeds 1 before rounding, so it rounds to
// at least 1 and the minimum is 1; elsewhere radius - dist <= 1 before
// rounding and after, so the minimum is radius - dist itself.
template <int W>
static inline typename Lanes<W>::D RimCoverageLanes(double radius, typename Lanes<W>::D dist) {
  typedef typename Lanes<W>::D D;
  const D cov = radius - dist;
  return cov < 1.0 ? cov : (D){} + 1.0;
}

// RimCoverageLanes(radius, dist1) with dist1 the rounded root of d1, for
// the lanes of inside, as far as the coverage word trunc(cov kCoverageFull)
// goes (the only use of the coverage); radius below 4000.
//
// With 8 lanes the root is RootNearLanes': within 2^-50 of sqrt(d1), so
// within 2^-49.8 radius of dist1 (d1 <= radius^2 inside a dot), and
// t = radius - s within 2^-49 radius < 2^-37 of the rule's radius - dist1
// (the two subtractions add a rounding each). The word is
// trunc(min(v, kCoverageFull)) with v = t kCoverageFull (an exact product),
// constant between consecutive integers, and v is within 2^-17 of the
// rule's: where v is 2^-16 or more from every integer, or beyond
// kCoverageFull by 2^-10 (t >= 1 + 2^-30), both lie on the same step and
// the words agree. A vector with a lane of inside in doubt (or a d1 outside
// the estimate's range: 0 among them, which makes t NaN) takes the rounded
// root.
template <int W>
static inline typename Lanes<W>::D CoverageLanes(double radius, typename Lanes<W>::D d1,
                                                 typename Lanes<W>::M inside) {
#ifdef __AVX512F__
  if constexpr (W == 8) {
    typedef Lanes<8>::D D;
    typedef Lanes<8>::M M;
    const D t = radius - RootNearLanes(d1);
    const D word = t * (double)kCoverageFull;
    // The masked form, as in SqrtLanes: the plain one leaves its source undefined.
    const D off = word - (D)_mm512_mask_roundscale_pd((__m512d)word, (__mmask8)0xFF,
                                                       (__m512d)word, _MM_FROUND_TO_NEAREST_INT);
    const D absOff = off < 0.0 ? -off : off;
    const M sure = ((M)(absOff >= 0x1p-16) | (M)(t >= 1.0 + 0x1p-30)) & (M)(d1 >= 0x1p-960);
    if (!AnyLanes(inside & ~sure)) return t < 1.0 ? t : (D){} + 1.0;
  }
#else
  (void)inside;
#endif
  return RimCoverageLanes<W>(radius, SqrtLanes(d1));
}

// What the boundary step and its division-free test share for a pixel
// (x, y) and its two points: e = first - second, S = |e|^2 and P1's
// numerator n = (x - x1) ex + (y - y1) ey, each computed as the rule does.
template <int W>
struct PairLanes {
  typename Lanes<W>::D ex, ey, S, n;
};

template <int W>
static inline PairLanes<W> PairOf(typename Lanes<W>::D x, typename Lanes<W>::D y,
                                  typename Lanes<W>::D x1, typename Lanes<W>::D y1,
                                  typename Lanes<W>::D x2, typename Lanes<W>::D y2) {
  PairLanes<W> pair;
  pair.ex = x1 - x2;
  pair.ey = y1 - y2;
  pair.S = pair.ex * pair.ex + pair.ey * pair.ey;
  pair.n = (x - x1) * pair.ex + (y - y1) * pair.ey;
  return pair;
}

// Below this bound on S (squared distance of the two points) BoundaryLanes
// computes P2 as written: see BoundaryLanes. Infinite (every lane as
// written) where second may be the initial record, radius^2 >= diagSq, and
// where the weight argument's radius bound fails.
static inline double SignTestBound(double radiusSq, double diagSq) {
  if (!(radiusSq < diagSq) || !(radiusSq <= 0x1p26)) return __builtin_inf();
  const double t = radiusSq * 0x1p-40;
  return t > 0x1p-900 ? t : 0x1p-900;
}

// BoundaryWeight for the lanes in want: returns the lanes that blend and
// sets their weight (1 in every other lane, where the mix then gives c1).
// *wild is set when a blending lane's weight may be below 0 (a mixed
// channel outside 0..kChannelMax); it can be only in lanes computed as
// written.
//
// Why P1 <= 0 decides the blend where S >= bound (SignTestBound) and P1 is
// not in (0, 2^-500). Exact reals: a = p - first, b = p - second,
// e = first - second, so b = a + e; S* = |e|^2, D1 = |a|^2, D2 = |b|^2,
// R^2 = radius^2 <= 2^26, u = 2^-53. Both records are real points (d2 <=
// R^2 < diagSq, the initial distance) whose distances the search computed
// within 4.01u (four roundings; underflow adds < 2^-1070, negligible against
// S >= 2^-900), with d1 <= d2 <= R^2; so D2 - D1 >= -8.1u R^2, and
// e.b = (D2 - D1 + S*)/2 >= S*/2 - 4.1u R^2. P2's numerator is e.b within
// 3.01u |e| |b| <= 6.1u R^2 (|b| <= 1.01 R, |e| <= |a| + |b|), and S >= 2^-40 R^2
// gives R^2 <= 2^40.01 S*, so the numerator is >= S*/2 - 2^-9 S* > 0.49 S*
// >= 2^-902: P2 = num2 / L >= 0.48 L > 2^-452, positive, normal, finite.
// Then P1 P2 <= 0 exactly when P1 <= 0 (NaN: both false), except where the
// product of a positive P1 underflows to 0: P1 >= 2^-500 rules that out.
//
// Why such a lane's weight is >= 0. Likewise e.a = (D2 - D1 - S*)/2 >=
// -S*/2 - 4.1u R^2 and P1's numerator is within 6.1u R^2 of it, so
// P1 >= -sqrt(S*)/2 (1 + 3.8u) - 10.3u R^2 / L with L >= sqrt(S*) (1 - 2.6u)
// and L >= 2^-20.01 R: L/2 + P1 >= -3.2u sqrt(S*) - 2^-29.6 R > -2^-16 (R <=
// 2^13). w = (L/2 + P1) + 1/2 (L/2 - |P1| with P1 <= 0) rounds to >= 0.49.
template <int W>
static inline typename Lanes<W>::M BoundaryLanes(typename Lanes<W>::D x, typename Lanes<W>::D y,
                                                 typename Lanes<W>::D x2, typename Lanes<W>::D y2,
                                                 const PairLanes<W>& pair,
                                                 typename Lanes<W>::M want, double signBound,
                                                 typename Lanes<W>::D* weight, bool* wild) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  const D one = (D){} + 1.0;
  const D ex = pair.ex, ey = pair.ey, S = pair.S;
  const D L = SqrtLanes(S);
  const D P1 = pair.n / L;
  const M notAfter = (M)(P1 <= 0.0);
  const M signOk = (M)(S >= signBound) & (notAfter | (M)(P1 >= 0x1p-500));
  if (AnyLanes(want & ~signOk)) {
    // As written: P2 = num2 / L and the sign of the product.
    const D P2 = (ex * (x - x2) + ey * (y - y2)) / L;
    const M blend = want & (M)(P1 * P2 <= 0.0);
    const D absP1 = P1 < 0.0 ? -P1 : P1;
    D w = L * 0.5 - absP1 + 0.5;
    w = 1.0 < w ? one : w;
    *weight = blend ? w : one;
    if (AnyLanes(blend & (M)(w < 0.0))) *wild = true;
    return blend;
  }
  const M blend = want & notAfter;
  D w = L * 0.5 + P1 + 0.5;  // |P1| = -P1 in the blending lanes
  w = 1.0 < w ? one : w;
  *weight = blend ? w : one;
  return blend;
}

// The same from the two points' coordinates.
template <int W>
static inline typename Lanes<W>::M BoundaryLanes(typename Lanes<W>::D x, typename Lanes<W>::D y,
                                                 typename Lanes<W>::D x1, typename Lanes<W>::D y1,
                                                 typename Lanes<W>::D x2, typename Lanes<W>::D y2,
                                                 typename Lanes<W>::M want, double signBound,
                                                 typename Lanes<W>::D* weight, bool* wild) {
  return BoundaryLanes<W>(x, y, x2, y2, PairOf<W>(x, y, x1, y1, x2, y2), want, signBound, weight,
                          wild);
}

// The lanes of want whose boundary weight is surely 1, found without a
// root or a division. Such a lane mixes c2 (1 - 1) + c1 1 = c1, the colour
// it has without a blend, so it can skip BoundaryLanes altogether.
//
// Why the test is sound. With L = sqrt(S) rounded (S = ex^2 + ey^2 as
// computed in BoundaryLanes) and n the computed numerator of P1, the weight
// is 1 (or capped to 1) when fl(|n| / L) <= L/2 - 1/2 in real numbers: then
// L/2 - |P1| >= 1/2, its rounding is >= 1/2 (rounding is monotone and 1/2 a
// double) and the sum with 1/2 rounds to >= 1. It suffices that
// 2 |n| (1 + u) <= L^2 - L (u = 2^-53); L^2 - L grows with L >= 1/2 and
// L >= s (1 - u) with s = sqrt(S), so it suffices that s <= R with
// R = S (1 - 2u) - 2 |n| (1 + u). Below, A <= S (1 - 2u) and B >= 2 |n| (1 + u)
// (margins of 2^-40 against roundings of 2^-53, |n| raised to 2^-900 so the
// product stays normal), so R >= A - B; Rc = fl(A - B) > 0 means A - B > 0,
// and fl(fl(Rc Rc) (1 - 2^-40)) >= S means (A - B)^2 >= S as the roundings
// add less than the margin. Then s <= R, and S >= 1 (required) gives s >= 1.
template <int W>
static inline typename Lanes<W>::M SureWeightOneLanes(const PairLanes<W>& pair) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  const D S = pair.S, n = pair.n;
  D absN = n < 0.0 ? -n : n;
  absN = absN < 0x1p-900 ? (D){} + 0x1p-900 : absN;
  const D A = S * (1.0 - 0x1p-40);
  const D B = absN * (2.0 + 0x1p-39);
  const D Rc = A - B;
  return (M)(S >= 1.0) & (M)(S <= 0x1p400) & (M)(Rc > 0.0) &
         (M)((Rc * Rc) * (1.0 - 0x1p-40) >= S);
}

// What the colour and composite steps keep for a whole call, made once
// per run (the pixel stores may alias the parameters, so the compiler
// would load them again after every store).
template <int W>
struct ColorConsts {
  typename Lanes<W>::U backColor;  // the stroke word of lanes outside every dot
  typename Lanes<W>::U back[3];    // over backColor: its levels R, G, B
  typename Lanes<W>::U backFull[3];  // and kCoverageFull times them
  typename Lanes<W>::U backRGB;    // and the three in one word
  double radius, radiusSq, signBound;
  int32_t blendMode;
  bool shade, colorMode;
};

template <int W>
static inline ColorConsts<W> MakeColorConsts(const SketchParams* p, double diagSq) {
  typedef typename Lanes<W>::U U;
  ColorConsts<W> k;
  k.radius = p->radius;
  k.radiusSq = p->radius * p->radius;
  k.signBound = SignTestBound(k.radiusSq, diagSq);
  k.blendMode = p->blendMode;
  k.shade = p->shading == 1;
  k.colorMode = p->blendMode == kBlendOverColor || p->blendMode == kBlendOverSource;
  k.backColor = (U){} + (uint32_t)p->backColor;
  const uint32_t back[3] = {(uint32_t)p->backR, (uint32_t)p->backG, (uint32_t)p->backB};
  for (int ch = 0; ch < 3; ++ch) {
    k.back[ch] = (U){} + back[ch];
    k.backFull[ch] = (U){} + back[ch] * kCoverageFull;
  }
  k.backRGB = (U){} + ((back[0] << 16) | (back[1] << 8) | back[2]);
  return k;
}

// MixChannel of the lanes' first and second dot colours (DotColor, from
// the per-cell table): c2 (1 - w) + c1 w, truncated; c1 where no lane
// blends.
template <int W>
__attribute__((always_inline)) static inline void MixLanes(const CandidateList* list, bool small,
                                                           const NearestLanes<W>* n, bool anyBlend,
                                                           typename Lanes<W>::D w,
                                                           typename Lanes<W>::I q[3]) {
  typedef typename Lanes<W>::D D;
  D c1[3];
  for (int ch = 0; ch < 3; ++ch) c1[ch] = LookupLanes(list->color[ch], n->i1, small);
  if (anyBlend) {
    const D w2 = 1.0 - w;
    for (int ch = 0; ch < 3; ++ch)
      q[ch] = TruncLanes<W>(LookupLanes(list->color[ch], n->i2, small) * w2 + c1[ch] * w);
  } else {
    for (int ch = 0; ch < 3; ++ch) q[ch] = TruncLanes<W>(c1[ch]);
  }
}

// Dot colour, boundary blend, shading and compositing for W pixels whose
// geometry is known (radius below 4000: see RenderRunLanes). Each step is
// the scalar rule's arithmetic, lane by lane: MixChannel, ShadeChannel,
// ComputeDotPixel's output words and CompositePixel. w is 1 in the lanes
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
// coverage 0, where the level does not matter. The mix itself:
// c s + (F - c) b = F b + c (s - b) in 32-bit unsigned arithmetic (an
// identity modulo 2^32), one product per channel instead of two.
template <int W>
__attribute__((always_inline)) static inline void RenderLanesColor(
    const SketchParams* p, const CandidateList* list, bool small, const NearestLanes<W>* n,
    typename Lanes<W>::M inside, bool anyBlend, bool wild, typename Lanes<W>::D cov,
    typename Lanes<W>::D w, typename Lanes<W>::D rise, const HighlightPlan* plan,
    const ColorConsts<W>& k, uint32_t* out, int lanes,
    const typename Lanes<W>::I* shaded = nullptr) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::I I;
  typedef typename Lanes<W>::U U;

  const bool colorMode = k.colorMode;
  const bool anyInside = AnyLanes(inside);
  // Over the source with no lane inside a dot, every pixel stays as it is.
  if (!anyInside && k.blendMode == kBlendOverSource) return;

  U src;
  LoadPixelLanes(out, lanes, &src);

  U result;
  if (!anyInside) {
    // Coverage 0: the background as it is.
    result = colorMode ? (src & 0xFF000000u) | k.backRGB : k.backColor;
  } else {
    I level[3];
    if (shaded) {
      for (int ch = 0; ch < 3; ++ch) level[ch] = shaded[ch];
    } else {
      I q[3];
      MixLanes<W>(list, small, n, anyBlend, w, q);
      if (k.shade) {
        ShadeLevelsLanes<W>(p, *plan, rise, inside, wild, q, level);
      } else {
        for (int ch = 0; ch < 3; ++ch) level[ch] = q[ch] >> kChannelShift;
      }
    }
    const U c = (U)TruncLanes<W>(inside ? cov * (double)kCoverageFull : (D){});
    if (colorMode && !wild) {
      // CompositePixel's colour modes, from the levels.
      U mixed[3];
      for (int ch = 0; ch < 3; ++ch) {
        U back, backFull;
        if (k.blendMode == kBlendOverColor) {
          back = k.back[ch];
          backFull = k.backFull[ch];
        } else {
          back = (src >> (16 - 8 * ch)) & 0xFF;
          backFull = back << kCoverageShift;
        }
        mixed[ch] = (backFull + c * ((U)level[ch] - back)) >> kCoverageShift;
      }
      result = (src & 0xFF000000u) | (mixed[0] << 16) | (mixed[1] << 8) | mixed[2];
    } else {
      const I in32 = __builtin_convertvector(inside, I);
      const U stroke = in32 ? ((U)level[0] << 16) | ((U)level[1] << 8) | (U)level[2] : k.backColor;
      if (colorMode) {
        U mixed[3];
        for (int ch = 0; ch < 3; ++ch) {
          const U back = k.blendMode == kBlendOverColor ? k.back[ch]
                                                         : (src >> (16 - 8 * ch)) & 0xFF;
          const U s = (stroke >> (16 - 8 * ch)) & 0xFF;
          mixed[ch] = (c * s + (kCoverageFull - c) * back) >> kCoverageShift;
        }
        result = (src & 0xFF000000u) | (mixed[0] << 16) | (mixed[1] << 8) | mixed[2];
      } else {
        result = ((((src >> 24) * 16) * c) >> 24 << 24) | stroke;
      }
    }
  }
  StorePixelLanes(out, result, lanes);
}

#ifdef __AVX512F__
// The shaded levels of R rows of 8 lanes: the single-precision
// try for each pair of rows from the approximate rise radius^2 - d1, then
// ShadeLevelsLanes, with the rule's rise, for the lanes it leaves open.
template <int R>
__attribute__((always_inline)) static inline void NarrowShadeRows(
    const SketchParams* p, const HighlightPlan& plan, const NarrowShade& s,
    const CandidateList* list, bool small, const NearestLanes<8>* n, const Lanes<8>::M* inside,
    const Lanes<8>::M* blend, const Lanes<8>::D* w, const Lanes<8>::D* rise, const bool* wild,
    Lanes<8>::I level[][3]) {
  typedef Lanes<8>::I I;
  typedef Lanes<8>::M M;
  I q[R][3];
  for (int r = 0; r < R; ++r) {
    if (AnyLanes(inside[r])) {
      MixLanes<8>(list, small, &n[r], AnyLanes(blend[r]), w[r], q[r]);
    } else {
      for (int ch = 0; ch < 3; ++ch) q[r][ch] = (I){};
    }
  }
  for (int r = 0; r < R; r += 2) {
    // An odd last row goes with an empty one, which has no lane inside.
    const bool pair = r + 1 < R;
    I none[3] = {}, spare[3];
    const unsigned decided = NarrowLevelsLanes(
        s, rise[r], pair ? rise[r + 1] : Lanes<8>::D{}, wild[r] || (pair && wild[r + 1]), q[r],
        pair ? q[r + 1] : none, level[r], pair ? level[r + 1] : spare);
    for (int i = 0; i < 1 + pair; ++i) {
      const unsigned in = LaneBits(inside[r + i]);
      const unsigned open = in & ~(decided >> (8 * i)) & 0xFFu;
      CountHighlightLanes(in & ~open, 0);
      if (!open) continue;
      CountWideBoundLanes(open);
      const M wide = (M)_mm512_maskz_set1_epi64((__mmask8)open, -1);
      const Lanes<8>::D dist1 = SqrtLanes(n[r + i].d1);
      const Lanes<8>::D exactRise = p->radius * p->radius - dist1 * dist1;
      I wideLevel[3];
      ShadeLevelsLanes<8>(p, plan, exactRise, wide, wild[r + i], q[r + i], wideLevel);
      const I take = __builtin_convertvector(wide, I);
      for (int ch = 0; ch < 3; ++ch) level[r + i][ch] = take ? wideLevel[ch] : level[r + i][ch];
    }
  }
}
#endif

// The first and second points of W lanes.
template <int W>
static inline void GatherPoints(const CandidateList* list, bool small, const NearestLanes<W>* n,
                                typename Lanes<W>::D* x1, typename Lanes<W>::D* y1,
                                typename Lanes<W>::D* x2, typename Lanes<W>::D* y2) {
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
template <int W, int R>
__attribute__((always_inline)) static inline void RenderRowsFast(
    const SketchParams* p, const CandidateList* list, bool small, const NearestLanes<W>* n,
    typename Lanes<W>::D fx, int32_t y, const HighlightPlan* plan, const NarrowShade& narrow,
    const ColorConsts<W>& k, const PixelRect* out, int32_t x, int lanes) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  const double radius = k.radius;
  const double radiusSq = k.radiusSq;
  const bool shade = k.shade;
  // A lane needs the weight only within about half a pixel of a boundary;
  // with dots narrow against the vector nearly every vector holds such a
  // lane, and the test would only add work (measured: 3 % slower at radius
  // 6, 8-17 % faster at radius 20, 8 lanes).
  const bool sureTest = radius >= 2.0 * W;
  // Rows shaded in single precision first can take their coverage as the
  // plain render does and an approximate rise (NarrowShadeRows has the
  // rule's for the lanes it leaves open), which spares the divider's root:
  // worth it where the boundary's root and division keep the divider busy
  // (shaded 3 to 5 % faster at radius 6, big dots 4 % slower at radius 20).
#ifdef __AVX512F__
  const bool narrowRows = W == 8 && shade && narrow.on;
#else
  const bool narrowRows = false;
  (void)narrow;
#endif
  const bool rootFree = narrowRows && !sureTest;
  M inside[R], blend[R];
  D cov[R], w[R], rise[R];
  bool wild[R];
  for (int r = 0; r < R; ++r) {
    inside[r] = n[r].found & ~(M)(radiusSq < n[r].d1);
    if (rootFree) {
      cov[r] = CoverageLanes<W>(radius, n[r].d1, inside[r]);
      rise[r] = radiusSq - n[r].d1;
    } else if (shade) {
      const D dist1 = SqrtLanes(n[r].d1);
      cov[r] = RimCoverageLanes<W>(radius, dist1);
      rise[r] = radiusSq - dist1 * dist1;
    } else {
      cov[r] = CoverageLanes<W>(radius, n[r].d1, inside[r]);
      rise[r] = (D){};
    }
    const M reach2 = inside[r] & (M)(n[r].d2 <= radiusSq);
    blend[r] = (M){};
    w[r] = (D){} + 1.0;
    wild[r] = false;
    if (AnyLanes(reach2)) {
      D x1, y1, x2, y2;
      GatherPoints<W>(list, small, &n[r], &x1, &y1, &x2, &y2);
      const D fy = (D){} + (double)(y + r);
      const PairLanes<W> pair = PairOf<W>(fx, fy, x1, y1, x2, y2);
      const M need = sureTest ? reach2 & ~SureWeightOneLanes<W>(pair) : reach2;
      if (AnyLanes(need))
        blend[r] = BoundaryLanes<W>(fx, fy, x2, y2, pair, need, k.signBound, &w[r], &wild[r]);
    }
  }
  typedef typename Lanes<W>::I Levels[3];
  // The colour steps of the R rows, with the levels when shaded already.
  const auto colours = [&](const Levels* shaded) __attribute__((always_inline)) {
    for (int r = 0; r < R; ++r)
      RenderLanesColor<W>(p, list, small, &n[r], inside[r], AnyLanes(blend[r]), wild[r], cov[r],
                          w[r], rise[r], plan, k, RectPixel(out, x, y + r), lanes,
                          shaded ? shaded[r] : nullptr);
  };
#ifdef __AVX512F__
  if constexpr (W == 8) {
    if (narrowRows) {
      Levels level[R];
      NarrowShadeRows<R>(p, *plan, narrow, list, small, n, inside, blend, w, rise, wild, level);
      colours(level);
      return;
    }
  }
#endif
  colours(nullptr);
}

// One block of W pixel columns prepared for the search: for each step j,
// every lane's j-th candidate (its own home cell's, in window order; the
// padding point once a lane's list is done) as its slot, squared x
// distance and y coordinate. The same for every row of a run.
template <int W>
struct BlockLanes {
  typename Lanes<W>::D dx2[64], py[64];
  typename Lanes<W>::M slot[64];
  int32_t steps;
};

// The pixels a block's candidates are tested against: columns a0..a1 (the
// lanes of the first home cell), b0..b1 (those of the second), rows y0..y1
// (the run's); prune is false when the radius reaches the image diagonal.
struct BlockReach {
  double a0, a1, b0, b1, y0, y1, radiusSq;
  bool prune;
};

// Bits i of the points (px[i], py[i]), i < n, that can come within the
// radius of a pixel in columns x0..x1 and rows y0..y1: the gap test of the
// mask pass (GapToRange), W points at a time. Only the first `readable`
// entries are read.
template <int W>
static inline uint64_t ReachBitsAt(const double* px, const double* py, int32_t n,
                                   int32_t readable, double x0, double x1, double y0, double y1,
                                   double radiusSq) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  uint64_t bits = 0;
  for (int32_t i = 0; i < n; i += W) {
    D x = {}, y = {};
    if (i + W <= readable) {
      memcpy(&x, px + i, sizeof x);
      memcpy(&y, py + i, sizeof y);
    } else {
      for (int k = 0; k < W && i + k < n && i + k < readable; ++k) {
        x[k] = px[i + k];
        y[k] = py[i + k];
      }
    }
    const D gx = GapToRange<D>(x, x0, x1);
    const D gy = GapToRange<D>(y, y0, y1);
    bits |= (uint64_t)LaneBits((M)(gx * gx + gy * gy <= radiusSq)) << i;
  }
  return n < 64 ? bits & ((1ull << n) - 1) : bits;
}

// The same for the candidates at slots base .. base + n - 1.
template <int W>
static inline uint64_t ReachBits(const CandidateList* list, int32_t base, int32_t n, double x0,
                                 double x1, double y0, double y1, double radiusSq) {
  return ReachBitsAt<W>(list->x + base, list->y + base, n, kListSlots - base, x0, x1, y0, y1,
                        radiusSq);
}

// Lanes in inB take the second home cell's candidates (slots countA ..
// countA + countB - 1), the others the first one's (0 .. countA - 1); with
// reach.prune, of each only those that can reach the lanes' own pixels, in
// window order.
//
// Why that leaves the bytes as they are: the candidates left out fail the
// mask pass's gap test against a rectangle holding the lanes' pixels of
// every row of the run (lanes past the block's end are never written), so,
// rounding being monotonic, each is beyond the radius for every one of
// those pixels (candidates.h). A pixel's output
// depends only on the points within the radius, and the kept candidates are
// a subsequence of the full list holding all of them, so its first and
// second points within the radius, ties included, are those of the full
// list. When the radius reaches the image diagonal the initial records can
// take part and nothing is left out, as in the mask pass.
template <int W>
static inline void PrepareBlock(const CandidateList* list, int32_t countA, int32_t countB,
                                typename Lanes<W>::M inB, typename Lanes<W>::D x,
                                const BlockReach& reach, BlockLanes<W>* b) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  const int32_t pad = PaddingSlot(countA + countB);
  int32_t slotA[64], slotB[64];
  int32_t nA = countA, nB = countB;
  if (reach.prune) {
    nA = nB = 0;
    for (uint64_t m = ReachBits<W>(list, 0, countA, reach.a0, reach.a1, reach.y0, reach.y1,
                                   reach.radiusSq);
         m; m &= m - 1)
      slotA[nA++] = __builtin_ctzll(m);
    if (countB > 0)
      for (uint64_t m = ReachBits<W>(list, countA, countB, reach.b0, reach.b1, reach.y0,
                                     reach.y1, reach.radiusSq);
           m; m &= m - 1)
        slotB[nB++] = countA + __builtin_ctzll(m);
  }
  b->steps = nA > nB ? nA : nB;
  for (int32_t j = 0; j < b->steps; ++j) {
    const int32_t a = j >= nA ? pad : reach.prune ? slotA[j] : j;
    const int32_t c = j >= nB ? pad : reach.prune ? slotB[j] : countA + j;
    const D dx = (inB ? (D){} + list->x[c] : (D){} + list->x[a]) - x;
    b->dx2[j] = dx * dx;
    b->py[j] = inB ? (D){} + list->y[c] : (D){} + list->y[a];
    b->slot[j] = inB ? (M){} + c : (M){} + a;
  }
}

// Nearest-point search for R rows of a prepared block: each lane performs
// exactly the operations of the scalar search (FindNearestCandidates) on
// its own candidates; the rows run side by side, which gives the
// processor independent work. `found` comes last: a point is taken only
// when nearer than the second record, which is never beyond the initial
// distance, and the first record's distance then drops to it or below, so
// some point was taken exactly when d1 ends below the initial distance.
template <int W, int R>
static inline void FindNearestPointsBlock(const BlockLanes<W>* b, const double* y, double diagSq,
                                          int64_t initialSlot, NearestLanes<W>* n) {
  typedef typename Lanes<W>::D D;
  typedef typename Lanes<W>::M M;
  for (int r = 0; r < R; ++r) {
    n[r].d1 = n[r].d2 = (D){} + diagSq;
    n[r].i1 = n[r].i2 = (M){} + initialSlot;
  }
  for (int32_t j = 0; j < b->steps; ++j) {
    const D dx2 = b->dx2[j], py = b->py[j];
    const M slot = b->slot[j];
    for (int r = 0; r < R; ++r) {
      const D dy = py - y[r];
      const D d = dx2 + dy * dy;
      const M nearer2 = d < n[r].d2;  // OfferPoint's gate
      const M nearer1 = d < n[r].d1;  // becomes first
      n[r].d2 = nearer1 ? n[r].d1 : (nearer2 ? d : n[r].d2);
      n[r].i2 = nearer1 ? n[r].i1 : (nearer2 ? slot : n[r].i2);
      n[r].d1 = nearer1 ? d : n[r].d1;
      n[r].i1 = nearer1 ? slot : n[r].i1;
    }
  }
  for (int r = 0; r < R; ++r) n[r].found = (M)(n[r].d1 < diagSq);
}

// W pixels pixel by pixel after the lane search, radius 4000 and above
// (where a mixed channel can leave the int32 range): each lane's records go
// through the scalar rules, ComputeDotPixel and CompositePixel.
template <int W>
static inline void RenderLanesScalar(const SketchParams* p, const Lattice* lat,
                                     const CandidateList* list, const NearestLanes<W>& n,
                                     typename Lanes<W>::D fx, double fy, uint32_t* out,
                                     int lanes) {
  for (int i = 0; i < lanes; ++i) {
    uint32_t stroke = (uint32_t)p->backColor, c = 0;
    if (n.found[i]) {
      const int32_t a = (int32_t)n.i1[i], b = (int32_t)n.i2[i];
      NearestPoints r;
      r.found = true;
      r.first = {list->cell[a], list->x[a], list->y[a], n.d1[i]};
      r.second = {list->cell[b], list->x[b], list->y[b], n.d2[i]};
      ComputeDotPixel(p, lat->dotColor, fx[i], fy, &r, &stroke, &c);
    }
    out[i] = CompositePixel(p, out[i], stroke, c);
  }
}

// Image rows y .. y + count - 1, all with home row homeRow, W pixels at a
// time: each block's candidates are gathered and prepared once for all
// the rows.
template <int W>
static void RenderRunLanes(const SketchParams* p, const Lattice* lat, const PixelRect* out,
                           int32_t homeRow, int32_t y, int32_t count) {
  typedef typename Lanes<W>::D D;
  const int32_t xEnd = out->x1;
  const double diagSq = (double)p->width * p->width + (double)p->height * p->height;
  const uint64_t* masks = lat->candidates + (size_t)homeRow * LatticeCols(p);
  D ramp;
  for (int i = 0; i < W; ++i) ramp[i] = i;

  // Below this radius every mixed channel stays well inside the int32
  // range, where the lane conversions equal TruncToInt32; beyond it the
  // colour work goes pixel by pixel.
  const bool vectorColors = p->radius < 4000;
  const HighlightPlan plan =
      MakeHighlightPlan(p->shininess, p->ambient + p->diffuse + p->specular, p->radius,
                        kRootEstimateError<W>);
  const NarrowShade narrow = W == 8 ? MakeNarrowShade(p, plan) : NarrowShade{};
  const ColorConsts<W> colors = MakeColorConsts<W>(p, diagSq);

  // Blocks of W pixels run across home cell boundaries; a block spans at
  // most two home cells (it ends early at a third): the first one's
  // candidates take the list's first slots, the second's follow. The list
  // keeps the last block's cells: a block that starts in the same first
  // cell keeps its candidates, one that starts in the last block's second
  // cell moves them to the front, rather than gathering them again.
  CandidateList list;
  BlockLanes<W> block;
  int32_t listColA = -1, listCountA = 0, listColB = -1, listCountB = 0;
  bool smallEnds = false;  // a small list's padding and initial slots hold theirs
  BlockReach reach;
  reach.b0 = reach.b1 = 0;
  reach.y0 = y;
  reach.y1 = y + count - 1;
  reach.radiusSq = colors.radiusSq;
  // Leaving candidates out costs a test per candidate and block; it saves
  // search steps where a block covers a small part of its cells, and next
  // to nothing where cells are about as wide as a block (measured).
  reach.prune = reach.radiusSq < diagSq && p->pitch >= 1.5 * W;
  int32_t x = out->x0;
  // The home column of x, followed along the row through the cells' pixel
  // ranges (colStart[c] <= x < colStart[c + 1]) instead of a division per block.
  int32_t homeCol = HomeCol(p, x);
  while (x < xEnd) {
    while (lat->colStart[homeCol + 1] <= x) ++homeCol;
    const int32_t endA = lat->colStart[homeCol + 1];
    const D fx = (double)x + ramp;
    int32_t blockEnd = x + W < xEnd ? x + W : xEnd;
    int32_t countA;
    bool keepB = false;
    if (homeCol == listColA) {
      countA = listCountA;
      keepB = true;
    } else if (homeCol == listColB) {
      countA = listCountB;
      MoveCandidatesToFront(&list, listCountA, countA);
    } else {
      countA = GatherCandidatesAt(p, lat, masks[homeCol], homeRow, homeCol, &list, 0);
    }
    int32_t countB = 0;
    typename Lanes<W>::M inB = {};
    const bool hasB = endA < blockEnd;
    reach.a0 = x;
    reach.a1 = (hasB ? endA : blockEnd) - 1;
    if (hasB) {
      countB = keepB && listColB == homeCol + 1
                   ? listCountB
                   : GatherCandidatesAt(p, lat, masks[homeCol + 1], homeRow, homeCol + 1, &list,
                                        countA);
      const int32_t endB = lat->colStart[homeCol + 2];
      if (endB < blockEnd) blockEnd = endB;
      inB = fx >= (double)endA;
      reach.b0 = endA;
      reach.b1 = blockEnd - 1;
    }
    listColA = homeCol;
    listCountA = countA;
    listColB = hasB ? homeCol + 1 : -1;
    listCountB = countB;
    // A small list's ends stay as written from one small list to the next:
    // its candidates never reach them, a large list's may.
    const int32_t listed = countA + countB;
    const bool small = SmallList(listed);
    if (!(small && smallEnds)) SetListEnds(p, lat, &list, listed);
    smallEnds = small;
    const int64_t initialSlot = InitialSlot(listed);
    PrepareBlock<W>(&list, countA, countB, inB, fx, reach, &block);
    const int lanes = blockEnd - x;
    // R rows from y + r on: searched side by side, then rendered.
    int32_t r = 0;
    const auto rows = [&](auto group) {
      constexpr int R = decltype(group)::value;
      double fy[R];
      for (int i = 0; i < R; ++i) fy[i] = y + r + i;
      NearestLanes<W> n[R];
      // Four rows' records fill AVX-512's 32 registers; without them two
      // rows' do: search in groups of that many.
      constexpr int kSearchRows = W == 8 ? 4 : 2;
      constexpr int kWhole = R - R % kSearchRows;
      for (int g = 0; g < kWhole; g += kSearchRows)
        FindNearestPointsBlock<W, kSearchRows>(&block, fy + g, diagSq, initialSlot, n + g);
      if constexpr (R % kSearchRows != 0)
        FindNearestPointsBlock<W, R % kSearchRows>(&block, fy + kWhole, diagSq, initialSlot,
                                                   n + kWhole);
      if (vectorColors) {
        RenderRowsFast<W, R>(p, &list, small, n, fx, y + r, &plan, narrow, colors, out, x,
                             lanes);
      } else {
        for (int i = 0; i < R; ++i)
          RenderLanesScalar<W>(p, lat, &list, n[i], fx, fy[i], RectPixel(out, x, y + r + i),
                               lanes);
      }
      r += R;
    };
    // Eight rows at a time (nine where one would be left alone), then
    // four, a pair, one. Eight rows' geometry side by side keeps more roots
    // and divisions in flight: plain and shaded measured 3 to 5 % faster
    // than with groups of four (AVX2 and AVX-512; SSE2 keeps groups of
    // four), and a lone row has little to overlap (plain 2 % faster with
    // nine, as its runs have 8 or 9 rows).
    if constexpr (W >= 4) {
      while (r + 8 <= count) {
        if (count - r == 9)
          rows(std::integral_constant<int, 9>());
        else
          rows(std::integral_constant<int, 8>());
      }
    }
    while (r + 4 <= count) rows(std::integral_constant<int, 4>());
    if (r + 2 <= count) rows(std::integral_constant<int, 2>());
    if (r < count) rows(std::integral_constant<int, 1>());
    x = blockEnd;
  }
}

// Image rows y .. y + count - 1, split into runs that share a home row.
template <int W>
static void RenderBandLanes(const SketchParams* p, const Lattice* lat, const PixelRect* out,
                            int32_t y, int32_t count) {
  const int32_t end = y + count;
  while (y < end) {
    const int32_t homeRow = HomeRow(p, y);
    int32_t runEnd = lat->rowStart[homeRow + 1];
    if (runEnd > end) runEnd = end;
    RenderRunLanes<W>(p, lat, out, homeRow, y, runEnd - y);
    y = runEnd;
  }
}

}  // namespace
}  // namespace velmora

#endif
