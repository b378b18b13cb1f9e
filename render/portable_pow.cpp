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

#include <limits>

#include "portable_pow_core.h"

namespace velmora {
namespace {

// Natural logarithm of a finite x > 0 as a double-double.
PowDD<double> LogDD(double x) {
  uint64_t ix = PowBits(x);
  int k = 0;
  if (ix < 0x0010000000000000ull) {  // subnormal: normalise first
    ix = PowBits(x * 0x1p52);
    k = -52;
  }
  k += (int)(ix >> 52) - 1023;
  const int i = (int)((ix >> (52 - 7)) & 127);
  const double m = PowFromBits((ix & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  return PowLogCore<double>(m, (double)k, kLogTable[i].invc, kLogTable[i].logcHi,
                            kLogTable[i].logcLo);
}

}  // namespace

double PowExpScaled(double th, double tl) {
  if (th < -746.0) return 0.0;  // below half the smallest subnormal
  if (th > 709.8) return std::numeric_limits<double>::infinity();
  const double kd = PowRoundIndex(th);
  const int64_t ki = (int64_t)kd;
  const int j = (int)(ki & 127);
  const int e = (int)((ki - j) / 128);
  const PowDD<double> m = PowExpCore<double>(th, tl, kd, kExp2Table[j].hi, kExp2Table[j].lo);
  const double s = m.hi, c = m.lo;

  if (e >= -1021) {
    if (e > 1000) return ((s + c) * PowTwo(e - 100)) * 0x1p100;
    return (s + c) * PowTwo(e);
  }
  // Near or below the smallest normal: scale up by 2^1022 first, then round
  // once on the grid of the final result.
  const double sc = PowTwo(e + 1022);
  const double sh = s * sc;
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

  const PowDD<double> t = PowScale<double>(y, LogDD(x));
  return PowExpScaled(t.hi, t.lo);
}

}  // namespace velmora
