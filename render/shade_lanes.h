// The shaded levels of W pixels: the lit channels from the highlight's
// cheap bounds where both ends agree, the exact power elsewhere, and the
// single-precision first try of the widest kernel.
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_SHADE_LANES_H
#define VELMORA_SHADE_LANES_H

#include <math.h>
#include <stdint.h>

#include "lane_ops.h"
#include "pixel.h"
#include "pow_lanes.h"
#include "render_dots.h"
#include "sketch_params.h"

namespace velmora {
namespace {

// Level of each lit channel (the shift already applied) and whether the
// value was finite.
template <class T>
__attribute__((always_inline)) static inline void LitLevels(const typename T::I q[3],
                                                            typename T::D light,
                                                            typename T::D highlight,
                                                            typename T::I level[3],
                                                            typename T::M* finite) {
  typedef typename T::D D;
  typedef typename T::M M;
  typedef typename T::I I;
  M ok = (M){} - 1;
  for (int ch = 0; ch < 3; ++ch) {
    // ShadeChannel: capped above, NaN reads 0.
    const D lit = __builtin_convertvector(q[ch], D) * light + highlight;
    const I t = TruncLanes<T>(lit);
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
template <class T>
__attribute__((noinline, cold)) static void ExactLevelsLanes(
    const SketchParams* p, const typename T::D* rise, const typename T::M* exact,
    const typename T::I q[3], typename T::I level[3]) {
  typedef typename T::D D;
  typedef typename T::I I;
  const D elevation = SqrtLanes(*rise) / p->radius;
  const D light = elevation * p->diffuse + p->ambient;
  const D power = PowLanes<T>(elevation, p->shininess, *exact);
  I exactLevel[3];
  typename T::M finite;
  LitLevels<T>(q, light, power * p->specular * (double)kChannelMax, exactLevel, &finite);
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
// the product here, the rule's root and division), b = T::kRootError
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
template <class T>
__attribute__((always_inline)) static inline void ShadeLevelsLanes(
    const SketchParams* p, const HighlightPlan& plan, typename T::D rise,
    typename T::M inside, bool wild, const typename T::I q[3],
    typename T::I level[3]) {
  typedef typename T::D D;
  typedef typename T::M M;
  typedef typename T::I I;
  typedef typename T::U U;
  const double scale = p->specular;
  if (plan.one && !plan.exactOnly) {
    M finite;
    const D light = SqrtLanes(rise) / p->radius * p->diffuse + p->ambient;
    LitLevels<T>(q, light, (D){} + 1.0 * scale * (double)kChannelMax, level, &finite);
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
      agree = PowBoundsLanes<T>(plan, p->shininess, x, x2, &lo, &hi);
      const D highLo = lo * scale * (double)kChannelMax - plan.litSlack;
      const D highHi = hi * scale * (double)kChannelMax + plan.litSlack;
      I differ = {};
      for (int ch = 0; ch < 3; ++ch) {
        const D lit = __builtin_convertvector(q[ch], D) * light;
        const I tLo = TruncLanes<T>(lit + highLo), tHi = TruncLanes<T>(lit + highHi);
        level[ch] = LevelOfEnds<U>(tLo, tHi, q[ch], wild, &differ);
      }
      agree &= __builtin_convertvector((differ >> kChannelShift) == 0, M);
    } else {
      CountRangePath(kPathLargeLight);
      const D elevation = SqrtLanes(rise) / p->radius;
      const D light = elevation * p->diffuse + p->ambient;
      D lo, hi;
      const D square = plan.half ? elevation * elevation : elevation;
      agree = PowBoundsLanes<T>(plan, p->shininess, elevation, square, &lo, &hi);
      I levelHi[3];
      M finiteLo, finiteHi;
      LitLevels<T>(q, light, lo * scale * (double)kChannelMax, level, &finiteLo);
      LitLevels<T>(q, light, hi * scale * (double)kChannelMax, levelHi, &finiteHi);
      agree &= finiteLo & finiteHi;
      for (int ch = 0; ch < 3; ++ch) agree &= __builtin_convertvector(level[ch] == levelHi[ch], M);
    }
    doubt = inside & ~agree;
  } else {
    for (int ch = 0; ch < 3; ++ch) level[ch] = (I){};
  }
  CountHighlightLanes(LaneBits(inside), LaneBits(doubt));
  if (AnyLanes(doubt)) ExactLevelsLanes<T>(p, &rise, &doubt, q, level);
}

// The shading's first try in single precision (variants with
// kNarrowShade), two rows' lanes in one float vector of twice as many
// lanes: the same argument as above with wider bounds. Where its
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

// The light and the highlight's two ends of 2 T::kLanes float lanes.
template <class T>
struct NarrowLight {
  typename T::F light, highLo, highHi;
};

template <class T>
__attribute__((always_inline)) static inline NarrowLight<T> NarrowLightLanes(
    const NarrowShade& s, typename T::F rise) {
  typedef typename T::F F;
  const F e = RootEstimateLanes(rise) * s.invRadius;
  const F x = e < 1.0f ? e : (F){} + 1.0f;
  const F r2 = rise * s.invRadiusSq;
  const F c2 = r2 < 1.0f ? r2 : (F){} + 1.0f;
  const F x2 = c2 > s.floor ? c2 : (F){} + s.floor;
  const F high = PowWholeLanes(x2, s.half) * s.scale;
  NarrowLight<T> l;
  l.light = x * s.diffuse + s.ambient;
  l.highLo = high * s.low - s.margin;
  l.highHi = high * s.high + s.margin;
  return l;
}

// The two ends of the lit value of channel value q.
template <class T>
__attribute__((always_inline)) static inline void NarrowLitLanes(const NarrowLight<T>& l,
                                                                 typename T::FI q,
                                                                 typename T::F* lo,
                                                                 typename T::F* hi) {
  const typename T::F lit = __builtin_convertvector(q, typename T::F) * l.light;
  *lo = lit + l.highLo;
  *hi = lit + l.highHi;
}

// The shaded levels of two rows' lanes from their mixed channels and rises,
// the two rows joined into one float vector (JoinRows); returns the lanes
// (row a in the low T::kLanes bits, row b above) whose levels are decided.
// With wild, a lane with a channel outside 0..kChannelMax is not.
template <class T>
__attribute__((always_inline)) static inline unsigned NarrowLevelsLanes(
    const NarrowShade& s, typename T::D riseA, typename T::D riseB, bool wild,
    const typename T::I qA[3], const typename T::I qB[3], typename T::I levelA[3],
    typename T::I levelB[3]) {
  typedef typename T::F F;
  typedef typename T::FI FI;
  const NarrowLight<T> l = NarrowLightLanes<T>(s, JoinRows(riseA, riseB));
  FI differ = {};
  for (int ch = 0; ch < 3; ++ch) {
    const FI q = JoinRows(qA[ch], qB[ch]);
    F lo, hi;
    NarrowLitLanes<T>(l, q, &lo, &hi);
    const FI tLo = __builtin_convertvector(lo, FI);
    const FI tHi = __builtin_convertvector(hi, FI);
    const FI level = LevelOfEnds<typename T::FU>(tLo, tHi, q, wild, &differ);
    levelA[ch] = FirstRow(level);
    levelB[ch] = SecondRow(level);
  }
  return ZeroLaneBits(differ >> kChannelShift);
}

}  // namespace
}  // namespace velmora

#endif
