// The highlight's cheap power bounds (render/dot_lanes.h) must contain
// PortablePow's result wherever they claim to: random bases of every kind
// with whole, fractional, tiny and large exponents, each known only as an
// estimate off by up to the base's error bound, and so is its square, which
// even whole exponents take (half the pairs with the rounded root's bound,
// half with the AVX-512 estimate's). VELMORA_POW_CASES=N sets the number of
// pairs. The lanes are checked two at a time (SSE2);
// every kernel performs the same operations on each lane.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dot_lanes.h"
#include "dot_variants.h"
#include "test_rng.h"

namespace {

using velmora::PortablePow;
typedef velmora::Lanes<2> L;

TEST(HighlightBounds, ContainTheExactPower) {
  const char* env = getenv("VELMORA_POW_CASES");
  const long count = env ? atol(env) : 2000000;
  TestRng rng = {0x6A09E667F3BCC909ull};
  long bounded = 0, outside = 0;
  double widest = 0;  // the farthest exact result from the middle, over the half-width
  for (long i = 0; i < count; i += 2) {
    double y;
    switch (i / 2 % 5) {
      case 0: y = 1 + rng.Below(velmora::kMaxWholeExponent); break;
      case 1: y = rng.Unit() * 64; break;
      case 2: y = rng.Unit() * 4000; break;
      case 3: y = exp(rng.Range(-30, 13.8)); break;  // 1e-13 .. 1e6
      default: y = 1 + rng.Below(40) + (rng.OneIn(2) ? 0.5 : 0.0); break;
    }
    L::D x;
    for (int k = 0; k < 2; ++k) {
      switch (rng.Below(4)) {
        case 0: x[k] = sqrt(rng.Unit()); break;
        case 1: x[k] = 1.0 - rng.Unit() * exp2(-rng.Range(0, 52)); break;
        case 2: {  // any double in 0..1, bit pattern uniform
          uint64_t b = rng.Next() & 0x3FEFFFFFFFFFFFFFull;
          memcpy(&x[k], &b, 8);
          break;
        }
        default: x[k] = rng.OneIn(8) ? 1.0 : rng.Unit();
      }
    }
    const double rootError =
        rng.OneIn(2) ? velmora::kRootEstimateError<2> : velmora::kRootEstimateError<8>;
    const velmora::HighlightPlan plan = velmora::MakeHighlightPlan(y, 0.0, 1.0, rootError);
    ASSERT_TRUE(plan.whole || plan.table) << y;
    // The estimate: x off by a factor within 1 +- b (near either end or
    // anywhere between; 3/4 b leaves room for the product's rounding),
    // clamped to 1 as the kernel does; the same for x^2, which even whole
    // exponents take.
    L::D estimate, estimate2;
    for (int k = 0; k < 2; ++k) {
      const double off = rng.OneIn(3) ? (rng.OneIn(2) ? 0.75 : -0.75) : rng.Range(-0.75, 0.75);
      estimate[k] = fmin(x[k] * (1.0 + off * plan.baseError), 1.0);
      const double off2 = rng.OneIn(3) ? (rng.OneIn(2) ? 0.75 : -0.75) : rng.Range(-0.75, 0.75);
      estimate2[k] = fmin(x[k] * x[k] * (1.0 + off2 * plan.baseError), 1.0);
    }
    L::D lo, hi;
    const L::M ok = velmora::PowBoundsLanes<2>(plan, y, estimate, estimate2, &lo, &hi);
    for (int k = 0; k < 2; ++k) {
      if (!ok[k]) continue;
      ++bounded;
      const double exact = PortablePow(x[k], y);
      const double mid = (lo[k] + hi[k]) * 0.5, half = (hi[k] - lo[k]) * 0.5;
      if (lo[k] > 0) widest = fmax(widest, fabs(exact - mid) / half);
      if (!(lo[k] <= exact && exact <= hi[k]) && ++outside < 5)
        ADD_FAILURE() << x[k] << " ^ " << y << " = " << exact << " outside [" << lo[k] << ", "
                      << hi[k] << "]";
    }
  }
  EXPECT_EQ(outside, 0);
  // Most pairs are bounded: the exact function stays the exception.
  EXPECT_GT(bounded, count / 2);
  printf("bounded pairs: %ld of %ld; farthest exact result: %.3g of the half-width\n", bounded,
         count, widest);
}

// Each variant's estimate of the elevation's root stays within the bound
// its highlight assumes, and is exactly 0 at 0: rises across the whole
// range a radius below 4000 gives, bit patterns uniform as well.
TEST(HighlightBounds, RootEstimatesStayWithinTheirBound) {
  TestRng rng = {0xBB67AE8584CAA73Bull};
  std::vector<double> s = {0.0, 0x1p-53, 0x1p-52, 0.25, 1.0, 2.0, 3.0, 0x1p24 - 1, 0x1p24};
  for (int i = 0; i < 200000; ++i) {
    if (rng.OneIn(2))
      s.push_back(rng.Unit() * 16000000.0);
    else
      s.push_back(ldexp(1.0 + rng.Unit(), rng.Below(80) - 53));  // 2^-53 .. 2^27
  }
  std::vector<double> got(s.size());
  for (int v = 0; v < velmora::DotVariantCount(); ++v) {
    if (!velmora::DotVariantSupported(v)) continue;
    const double bound = velmora::DotVariantRootError(v);
    velmora::DotVariantRoot(v, s.data(), (int32_t)s.size(), got.data());
    int shown = 0;
    double worst = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const long double root = sqrtl(s[i]);
      const double err = (double)(fabsl(got[i] - root) / root);
      const bool ok = s[i] == 0 ? got[i] == 0 : err <= bound;
      if (s[i] > 0) worst = fmax(worst, err / bound);
      if (!ok && shown++ < 3)
        ADD_FAILURE() << velmora::DotVariantName(v) << ": sqrt(" << s[i] << ") estimated as "
                      << got[i];
    }
    printf("%s root estimate: worst error %.3g of its bound\n", velmora::DotVariantName(v), worst);
  }
}

}  // namespace
