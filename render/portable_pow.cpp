// PortablePow: x^y = exp(y * log x) in double-double arithmetic.
//
// log x: x = 2^k * m with m in [1, 2); m's top seven fraction bits pick a
// table entry with invc ~ 1/m (10 significant bits, so m * invc is exact as
// a double-double) and -log(invc); log m = -log(invc) + log1p(m*invc - 1)
// with |m*invc - 1| < 2^-7, summed by a short series.
// exp t: t = (kd + f) * ln2/128 with integer kd and |f| <= 1/2; the table
// gives 2^(j/128) for j = kd mod 128, a series gives exp of the remainder,
// and the exponent is applied last, with one final rounding even when the
// result is subnormal.
#include "portable_pow.h"

#include <stdint.h>
#include <string.h>

#include <limits>

namespace velmora {
namespace {

#include "portable_pow_tables.inc"

struct DD {
  double hi, lo;  // value hi + lo, |lo| <= ulp(hi) / 2
};

inline uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

inline double FromBits(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

// 2^e for a normal exponent e.
inline double Pow2(int e) { return FromBits((uint64_t)(e + 1023) << 52); }

// a + b = hi + lo exactly, any magnitudes.
inline DD TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = hi + lo exactly when |a| >= |b| (or a is 0).
inline DD FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Splits a into a 26-bit high part and the rest (|a| < 2^996).
inline void Split(double a, double* hi, double* lo) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  *hi = c - (c - a);
  *lo = a - *hi;
}

// a * b = hi + lo exactly (no FMA, so the same bits everywhere).
inline DD TwoProd(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  Split(a, &ah, &al);
  Split(b, &bh, &bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// Natural logarithm of a finite x > 0 as a double-double.
DD LogDD(double x) {
  uint64_t ix = Bits(x);
  int k = 0;
  if (ix < 0x0010000000000000ull) {  // subnormal: normalise first
    ix = Bits(x * 0x1p52);
    k = -52;
  }
  k += (int)(ix >> 52) - 1023;
  const int i = (int)((ix >> (52 - 7)) & 127);
  const double m = FromBits((ix & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);

  // r = m * invc - 1, exactly, as rh + rl.
  const DD p = TwoProd(m, kLogTable[i].invc);
  const DD r = FastTwoSum(p.hi - 1.0, p.lo);
  const double rh = r.hi, rl = r.lo;

  // log1p(r) = r - r^2/2 + r^3 (1/3 - r/4 + r^2/5 - ...).
  const DD sq = TwoProd(rh, rh);
  const double sqLo = sq.lo + 2.0 * rh * rl;
  const double poly =
      rh * rh * rh *
      (kInvInt[3] -
       rh * (kInvInt[4] -
             rh * (kInvInt[5] -
                   rh * (kInvInt[6] - rh * (kInvInt[7] - rh * (kInvInt[8] - rh * kInvInt[9]))))));

  // k ln2 + log c + r - r^2/2 + poly, the large terms summed exactly.
  const DD s1 = TwoSum(k * kLn2Hi, kLogTable[i].logcHi);
  const DD s2 = TwoSum(s1.hi, rh);
  const DD s3 = TwoSum(s2.hi, -0.5 * sq.hi);
  const double lo = s1.lo + s2.lo + s3.lo + k * kLn2Lo + kLogTable[i].logcLo + rl - 0.5 * sqLo +
                    poly;
  return FastTwoSum(s3.hi, lo);
}

// exp(th + tl) for |tl| <= ulp(th), rounded once.
double ExpDD(double th, double tl) {
  if (th < -746.0) return 0.0;  // below half the smallest subnormal
  if (th > 709.8) return std::numeric_limits<double>::infinity();

  // th = kd * ln2/128 + r, kd the nearest integer, |r| <= ln2/256 + tiny.
  const double z = th * kInvLn2N;
  const double kd = (z + 0x1.8p52) - 0x1.8p52;
  const int64_t ki = (int64_t)kd;
  const DD r = TwoSum(th - kd * kLn2NHi, tl - kd * kLn2NLo);  // first term exact
  const double rh = r.hi;

  // exp(r) - 1 = r + r^2 (1/2 + r/6 + ...): rh exactly, the rest q.
  const double q =
      r.lo + r.lo * rh +
      rh * rh *
          (kInvFact[0] +
           rh * (kInvFact[1] +
                 rh * (kInvFact[2] + rh * (kInvFact[3] + rh * (kInvFact[4] + rh * kInvFact[5])))));

  const int j = (int)(ki & 127);
  const int e = (int)((ki - j) / 128);
  const double th2 = kExp2Table[j].hi, tl2 = kExp2Table[j].lo;
  // 2^(j/128) (1 + rh + q), the leading part exact.
  const DD a = TwoProd(th2, rh);
  const DD s = FastTwoSum(th2, a.hi);
  const double c = s.lo + a.lo + tl2 + th2 * q + tl2 * rh;

  if (e >= -1021) {
    if (e > 1000) return ((s.hi + c) * Pow2(e - 100)) * 0x1p100;
    return (s.hi + c) * Pow2(e);
  }
  // Near or below the smallest normal: scale up by 2^1022 first, then round
  // once on the grid of the final result.
  const double sc = Pow2(e + 1022);
  const double sh = s.hi * sc;
  const double ch = c * sc;
  if (sh < 1.0) {
    // In 1 + sh the last bit is worth 2^-52, i.e. 2^-1074 after scaling:
    // exactly the subnormal grid.
    const double hi = 1.0 + sh;
    const double lo = ((1.0 - hi) + sh) + ch;
    return ((hi + lo) - 1.0) * 0x1p-1022;
  }
  return (sh + ch) * 0x1p-1022;
}

}  // namespace

double PortablePow(double x, double y) {
  const double inf = std::numeric_limits<double>::infinity();
  if (y == 0.0) return 1.0;
  if (x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return y > 0.0 ? 0.0 : inf;
  if (x == inf) return y > 0.0 ? inf : 0.0;
  // Beyond 2^900 (infinity included) the result is 0 or infinity for every
  // finite x != 1, and the exact product below could overflow.
  if (y > 0x1p900 || y < -0x1p900) return (x < 1.0) == (y > 0.0) ? 0.0 : inf;

  const DD l = LogDD(x);
  const DD t = TwoProd(y, l.hi);
  const DD u = FastTwoSum(t.hi, t.lo + y * l.lo);
  return ExpDD(u.hi, u.lo);
}

}  // namespace velmora
