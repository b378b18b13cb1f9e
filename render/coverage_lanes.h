// A pixel's geometry, lane by lane: the nearest-point records, the rim
// coverage and the boundary weight between a pixel's two nearest dots.
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_COVERAGE_LANES_H
#define VELMORA_COVERAGE_LANES_H

#include <stdint.h>

#include "lane_ops.h"
#include "pixel.h"

namespace velmora {
namespace {

// The nearest-point records of W pixels: the update rule of OfferPoint,
// lane by lane, with the records kept as slots of the candidate list.
template <class T>
struct NearestLanes {
  typename T::D d1, d2;
  typename T::M i1, i2, found;
};

// RimCoverage for W distances, as min(radius - dist, 1): where dist <
// radius - 1 (computed; exact for radius >= 1, and below 0 <= dist for
// smaller radii) radius - dist exceeds 1 before rounding, so it rounds to
// at least 1 and the minimum is 1; elsewhere radius - dist <= 1 before
// rounding and after, so the minimum is radius - dist itself.
template <class T>
static inline typename T::D RimCoverageLanes(double radius, typename T::D dist) {
  typedef typename T::D D;
  const D cov = radius - dist;
  return cov < 1.0 ? cov : (D){} + 1.0;
}

// RimCoverageLanes(radius, dist1) with dist1 the rounded root of d1, for
// the lanes of inside, as far as the coverage word trunc(cov kCoverageFull)
// goes (the only use of the coverage); radius below 4000.
//
// Where the variant has it (kNearRoot), the root is RootNearLanes': within 2^-50 of sqrt(d1), so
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
template <class T>
static inline typename T::D CoverageLanes(double radius, typename T::D d1,
                                                 typename T::M inside) {
  if constexpr (T::kNearRoot) {
    typedef typename T::D D;
    typedef typename T::M M;
    const D t = radius - RootNearLanes(d1);
    const D word = t * (double)kCoverageFull;
    const D off = word - RoundNearestLanes(word);
    const D absOff = off < 0.0 ? -off : off;
    const M sure = ((M)(absOff >= 0x1p-16) | (M)(t >= 1.0 + 0x1p-30)) & (M)(d1 >= 0x1p-960);
    if (!AnyLanes(inside & ~sure)) return t < 1.0 ? t : (D){} + 1.0;
  } else {
    (void)inside;
  }
  return RimCoverageLanes<T>(radius, SqrtLanes(d1));
}

// What the boundary step and its division-free test share for a pixel
// (x, y) and its two points: e = first - second, S = |e|^2 and P1's
// numerator n = (x - x1) ex + (y - y1) ey, each computed as the rule does.
template <class T>
struct PairLanes {
  typename T::D ex, ey, S, n;
};

template <class T>
static inline PairLanes<T> PairOf(typename T::D x, typename T::D y,
                                  typename T::D x1, typename T::D y1,
                                  typename T::D x2, typename T::D y2) {
  PairLanes<T> pair;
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
template <class T>
static inline typename T::M BoundaryLanes(typename T::D x, typename T::D y,
                                                 typename T::D x2, typename T::D y2,
                                                 const PairLanes<T>& pair,
                                                 typename T::M want, double signBound,
                                                 typename T::D* weight, bool* wild) {
  typedef typename T::D D;
  typedef typename T::M M;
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
template <class T>
static inline typename T::M BoundaryLanes(typename T::D x, typename T::D y,
                                                 typename T::D x1, typename T::D y1,
                                                 typename T::D x2, typename T::D y2,
                                                 typename T::M want, double signBound,
                                                 typename T::D* weight, bool* wild) {
  return BoundaryLanes<T>(x, y, x2, y2, PairOf<T>(x, y, x1, y1, x2, y2), want, signBound, weight,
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
template <class T>
static inline typename T::M SureWeightOneLanes(const PairLanes<T>& pair) {
  typedef typename T::D D;
  typedef typename T::M M;
  const D S = pair.S, n = pair.n;
  D absN = n < 0.0 ? -n : n;
  absN = absN < 0x1p-900 ? (D){} + 0x1p-900 : absN;
  const D A = S * (1.0 - 0x1p-40);
  const D B = absN * (2.0 + 0x1p-39);
  const D Rc = A - B;
  return (M)(S >= 1.0) & (M)(S <= 0x1p400) & (M)(Rc > 0.0) &
         (M)((Rc * Rc) * (1.0 - 0x1p-40) >= S);
}

}  // namespace
}  // namespace velmora

#endif
