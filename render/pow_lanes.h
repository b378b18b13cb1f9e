// The power function of the shading, lane by lane: PortablePow's own
// operations, and the cheap bounds of the highlight with the proof that
// they decide the same bytes.
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_POW_LANES_H
#define VELMORA_POW_LANES_H

#include <stdint.h>

#include "lane_ops.h"
#include "pixel.h"
#include "portable_pow.h"
#include "portable_pow_core.h"
#include "render_dots.h"

namespace velmora {
namespace {

// log x split for the power tables: mantissa m, exponent kd and the table
// entry picked by the bits of x (lanes outside `normal` take x = 1).
template <class T>
struct LogSplit {
  typename T::D m, kd, invc, logcHi, logcLo;
};

template <class T>
__attribute__((always_inline)) static inline LogSplit<T> SplitLogLanes(
    typename T::D x, typename T::M normal) {
  typedef typename T::D D;
  typedef typename T::M M;
  typedef typename T::I I;
  const M ix = normal ? (M)x : (M){} + (int64_t)0x3FF0000000000000ll;
  const M entry = ((ix >> (52 - 7)) & 127) * 3;
  LogSplit<T> r;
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
template <class T>
static inline typename T::D PowLanes(typename T::D x, double y,
                                            typename T::M want) {
  typedef typename T::D D;
  typedef typename T::M M;
  typedef typename T::I I;
  D result = {};
  if (!(y > 0.0 && y <= 0x1p900)) {
    for (int i = 0; i < T::kLanes; ++i)
      if (want[i]) result[i] = PortablePow(x[i], y);
    return result;
  }
  const M normal = want & (M)(x >= 0x1p-1022) & (M)(x < 1.0);
  const LogSplit<T> ls = SplitLogLanes<T>(x, normal);
  const D m = ls.m, kd = ls.kd, invc = ls.invc, logcHi = ls.logcHi, logcLo = ls.logcLo;
  const PowDD<D> l = PowLogCore<D>(m, kd, invc, logcHi, logcLo);
  const PowDD<D> t = PowScale<D>((D){} + y, l);
  // exp: t.hi < 0 here; below -746 the result is 0, where the index would
  // not fit an int32 either.
  const D ke = PowRoundIndex<D>(t.hi);
  const M inRange = (M)(t.hi >= -746.0);
  const I ki = __builtin_convertvector(inRange, I) ? TruncLanes<T>(ke) : (I){};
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
    for (int i = 0; i < T::kLanes; ++i) {
      if (!slow[i]) continue;
      result[i] = normal[i] ? PowExpScaled(t.hi[i], t.lo[i]) : PortablePow(x[i], y);
    }
  return result;
}

// out[i] = f(lanes of x, the lanes in use)[i] over n values, W at a time
// (the kernel table's test hooks).
template <class T, typename F>
static void MapRowLanes(const double* x, int32_t n, double* out, F f) {
  typedef typename T::D D;
  for (int32_t i = 0; i < n; i += T::kLanes) {
    const int lanes = n - i < T::kLanes ? n - i : T::kLanes;
    D v = {};
    typename T::M want = {};
    for (int k = 0; k < lanes; ++k) {
      v[k] = x[i + k];
      want[k] = -1;
    }
    const D r = f(v, want);
    for (int k = 0; k < lanes; ++k) out[i + k] = r[k];
  }
}

// PowLanes over n bases, W at a time (every lane wanted).
template <class T>
static void PowRowLanes(const double* x, int32_t n, double y, double* out) {
  MapRowLanes<T>(x, n, out, [y](typename T::D v, typename T::M want) {
    return PowLanes<T>(v, y, want);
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
static_assert(kMaxWholeExponent * (kMaxRootEstimateError + 0x1p-50) <= 0x1p-10,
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
// variant's T::kRootError.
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
template <class T>
__attribute__((always_inline)) static inline typename T::D PowTableLanes(
    typename T::D x, double y, double slack, typename T::M normal,
    typename T::D* bound, typename T::M* inRange, typename T::M* tiny) {
  typedef typename T::D D;
  typedef typename T::M M;
  typedef typename T::I I;
  const LogSplit<T> ls = SplitLogLanes<T>(x, normal);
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
  const I ki = TruncLanes<T>(ke);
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
template <class T>
__attribute__((always_inline)) static inline typename T::M PowBoundsLanes(
    const HighlightPlan& plan, double y, typename T::D x, typename T::D x2,
    typename T::D* lo, typename T::D* hi) {
  typedef typename T::D D;
  typedef typename T::M M;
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
  const D r = PowTableLanes<T>(x, y, plan.tableSlack, normal, &d, &inRange, &tiny);
  *lo = tiny ? (D){} : r * (1.0 - d);
  *hi = tiny ? (D){} + 0x1p-1000 : r * (1.0 + d);
  return normal & (inRange | tiny);
}

}  // namespace
}  // namespace velmora

#endif
