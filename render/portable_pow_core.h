// The arithmetic core of PortablePow, written once for a scalar double and
// for GCC vectors of doubles, so that the vector kernels evaluate exactly
// the operations of the scalar function, lane by lane. Internal linkage
// only (included by portable_pow.cpp and by each vector kernel).
#ifndef VELMORA_PORTABLE_POW_CORE_H
#define VELMORA_PORTABLE_POW_CORE_H

#include <stdint.h>
#include <string.h>

namespace velmora {
namespace {

#include "portable_pow_tables.inc"

template <class T>
struct PowDD {
  T hi, lo;  // value hi + lo
};

// a + b = hi + lo exactly, any magnitudes.
template <class T>
static inline PowDD<T> PowTwoSum(T a, T b) {
  const T s = a + b;
  const T bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = hi + lo exactly when |a| >= |b| (or a is 0).
template <class T>
static inline PowDD<T> PowFastTwoSum(T a, T b) {
  const T s = a + b;
  return {s, b - (s - a)};
}

// a * b = hi + lo exactly, by splitting both factors into 26-bit halves
// (no FMA, so the same bits everywhere; |a|, |b| < 2^996).
template <class T>
static inline PowDD<T> PowTwoProd(T a, T b) {
  const T p = a * b;
  const T ca = 134217729.0 * a;  // 2^27 + 1
  const T ah = ca - (ca - a);
  const T al = a - ah;
  const T cb = 134217729.0 * b;
  const T bh = cb - (cb - b);
  const T bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// log(2^k * m) as a double-double, m in [1, 2) from table entry i:
// invc ~ 1/m (m * invc is exact as a double-double) and -log(invc).
template <class T>
static inline PowDD<T> PowLogCore(T m, T kd, T invc, T logcHi, T logcLo) {
  // r = m * invc - 1, exactly, as rh + rl.
  const PowDD<T> p = PowTwoProd(m, invc);
  const PowDD<T> r = PowFastTwoSum(p.hi - 1.0, p.lo);
  const T rh = r.hi, rl = r.lo;

  // log1p(r) = r - r^2/2 + r^3 (1/3 - r/4 + r^2/5 - ...).
  const PowDD<T> sq = PowTwoProd(rh, rh);
  const T sqLo = sq.lo + 2.0 * rh * rl;
  const T poly =
      rh * rh * rh *
      (kInvInt[3] -
       rh * (kInvInt[4] -
             rh * (kInvInt[5] -
                   rh * (kInvInt[6] - rh * (kInvInt[7] - rh * (kInvInt[8] - rh * kInvInt[9]))))));

  // k ln2 + log c + r - r^2/2 + poly, the large terms summed exactly.
  const PowDD<T> s1 = PowTwoSum(kd * kLn2Hi, logcHi);
  const PowDD<T> s2 = PowTwoSum(s1.hi, rh);
  const PowDD<T> s3 = PowTwoSum(s2.hi, -0.5 * sq.hi);
  const T lo = s1.lo + s2.lo + s3.lo + kd * kLn2Lo + logcLo + rl - 0.5 * sqLo + poly;
  return PowFastTwoSum(s3.hi, lo);
}

// y * (l.hi + l.lo) as a double-double.
template <class T>
static inline PowDD<T> PowScale(T y, PowDD<T> l) {
  const PowDD<T> t = PowTwoProd(y, l.hi);
  return PowFastTwoSum(t.hi, t.lo + y * l.lo);
}

// exp(th + tl) / 2^e as s.hi + c before the final rounding, where
// th = kd * ln2/128 + r and table entry j = kd mod 128 gives 2^(j/128) as
// t2hi + t2lo. kd = PowRoundIndex(th).
template <class T>
static inline T PowRoundIndex(T th) {
  const T z = th * kInvLn2N;
  return (z + 0x1.8p52) - 0x1.8p52;  // nearest integer
}

template <class T>
static inline PowDD<T> PowExpCore(T th, T tl, T kd, T t2hi, T t2lo) {
  const PowDD<T> r = PowTwoSum(th - kd * kLn2NHi, tl - kd * kLn2NLo);  // first term exact
  const T rh = r.hi;
  // exp(r) - 1 = r + r^2 (1/2 + r/6 + ...): rh exactly, the rest q.
  const T q =
      r.lo + r.lo * rh +
      rh * rh *
          (kInvFact[0] +
           rh * (kInvFact[1] +
                 rh * (kInvFact[2] + rh * (kInvFact[3] + rh * (kInvFact[4] + rh * kInvFact[5])))));
  // 2^(j/128) (1 + rh + q), the leading part exact.
  const PowDD<T> a = PowTwoProd(t2hi, rh);
  const PowDD<T> s = PowFastTwoSum(t2hi, a.hi);
  return {s.hi, s.lo + a.lo + t2lo + t2hi * q + t2lo * rh};
}

static inline uint64_t PowBits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

static inline double PowFromBits(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

// 2^e for a normal exponent e.
static inline double PowTwo(int e) { return PowFromBits((uint64_t)(e + 1023) << 52); }

}  // namespace
}  // namespace velmora

#endif
