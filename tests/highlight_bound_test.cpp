// The highlight's cheap power bounds (render/pow_lanes.h) must contain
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

#include "dot_color.h"
#include "shade_lanes.h"
#include "dot_variants.h"
#include "pixel.h"
#include "sketch_params.h"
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
        rng.OneIn(2) ? velmora::TraitsSse2::kRootError : velmora::kMaxRootEstimateError;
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
    const L::M ok = velmora::PowBoundsLanes<velmora::TraitsSse2>(plan, y, estimate, estimate2, &lo, &hi);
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

// The single-precision shading's two ends contain the reference's lit value
// (fl(q light) + H, with the rounded root, PortablePow and every rounding of
// the reference) for every lane it decides: random lighting within the plans it
// takes, radii from tiny to large, squared distances across the dot (the
// centre, the rim and the rim's last ulps among them) and channel values
// across 0..kChannelMax.
TEST(HighlightBounds, SinglePrecisionEndsContainTheLitValue) {
  TestRng rng = {0x3C6EF372FE94F82Bull};
  const auto term = [&rng]() {
    switch (rng.Below(4)) {
      case 0: return 0.0;
      case 1: return ldexp(1.0 + rng.Unit(), -20 + rng.Below(18));  // 2^-20 .. 2^-2
      case 2: return rng.Unit() * 10;
      default: return rng.Unit() * 1300;
    }
  };
  const int lanes = 256;
  std::vector<double> d1(lanes), lo(lanes), hi(lanes);
  std::vector<int32_t> q(lanes);
  int ran = 0;
  for (int v = 0; v < velmora::DotVariantCount(); ++v) {
    if (!velmora::DotVariantSupported(v)) continue;
    long checked = 0, outside = 0;
    double widest = 0;  // the farthest lit value from the middle, over the half-width
    for (int set = 0; set < 4000; ++set) {
      velmora::SketchParams p = {};
      p.radius = rng.OneIn(8) ? ldexp(1.0 + rng.Unit(), -30 + rng.Below(30))
                              : exp(rng.Range(log(0.5), log(3999.0)));
      p.ambient = term();
      p.diffuse = term();
      p.specular = term();
      p.shininess = 2 * (1 + rng.Below(velmora::kMaxNarrowHalf));
      const double radiusSq = p.radius * p.radius;
      for (int i = 0; i < lanes; ++i) {
        switch (rng.Below(5)) {
          case 0: d1[i] = radiusSq * rng.Unit(); break;
          case 1: d1[i] = radiusSq * (1 - ldexp(rng.Unit(), -rng.Below(60))); break;  // the rim
          case 2: d1[i] = radiusSq * ldexp(rng.Unit(), -rng.Below(60)); break;        // the centre
          case 3: d1[i] = nextafter(radiusSq, 0.0) - rng.Below(8) * radiusSq * 0x1p-53; break;
          default: d1[i] = rng.OneIn(2) ? 0.0 : radiusSq;
        }
        q[i] = rng.OneIn(8) ? (rng.OneIn(2) ? 0 : velmora::kChannelMax)
                            : rng.Below(velmora::kChannelMax + 1);
      }
      if (!velmora::DotVariantLitEnds(v, &p, d1.data(), q.data(), lanes, lo.data(), hi.data()))
        continue;
      for (int i = 0; i < lanes; ++i) {
        // ShadeChannel's value before the cap.
        double light, highlight;
        velmora::ShadeTerms(&p, radiusSq, sqrt(d1[i]), &light, &highlight);
        const double lit = q[i] * light + highlight;
        ++checked;
        const double mid = (lo[i] + hi[i]) * 0.5, half = (hi[i] - lo[i]) * 0.5;
        if (half > 0) widest = fmax(widest, fabs(lit - mid) / half);
        if (!(lo[i] <= lit && lit <= hi[i]) && ++outside < 5)
          ADD_FAILURE() << velmora::DotVariantName(v) << ": radius " << p.radius << " light "
                        << p.ambient << " + " << p.diffuse << " e, specular " << p.specular
                        << " ^ " << p.shininess << ", d1 " << d1[i] << ", q " << q[i]
                        << ": " << lit << " outside [" << lo[i] << ", " << hi[i] << "]";
      }
    }
    if (checked == 0) continue;
    ++ran;
    EXPECT_EQ(outside, 0);
    printf("%s single-precision shading: %ld lanes; farthest lit value: %.3g of the half-width\n",
           velmora::DotVariantName(v), checked, widest);
  }
  if (ran == 0) printf("no variant on this processor shades in single precision\n");
}

}  // namespace
