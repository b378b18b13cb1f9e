// The boundary step's cheap sign test (render/coverage_lanes.h, BoundaryLanes)
// against the scalar BoundaryWeight where its argument is tightest, which
// random pictures hardly reach: two points about as close as the bound
// allows (on both sides of it), pixels as far from them as a radius below
// 4000 allows, pixels on the perpendicular through the nearer point (P1 of
// zero) and barely past it. Each case fills both lanes (SSE2), so the lanes
// the cheap test accepts are checked on the cheap path.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "coverage_lanes.h"
#include "dot_color.h"
#include "test_rng.h"

namespace {

typedef velmora::Lanes<2> L;

// The squared distance as the nearest-point search computes it.
double SearchDistSq(double px, double py, double x, double y) {
  const double dx = px - x, dy = py - y;
  return dx * dx + dy * dy;
}

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}

TEST(BoundaryLanes, SignTestMatchesTheRules) {
  TestRng rng = {0xBB67AE8584CAA73Bull};
  const double diagSq = 2 * 4096.0 * 4096.0;
  long cheap = 0, blends = 0;  // cases on the cheap path, and blending there
  for (int i = 0; i < 400000; ++i) {
    const double radii[] = {0.75, 6, 20, 3999.75};
    const double radius = rng.OneIn(2) ? radii[rng.Below(4)] : rng.Range(0.5, 3999);
    const double radiusSq = radius * radius;
    const double bound = velmora::SignTestBound(radiusSq, diagSq);
    const double x = rng.Below(4096), y = rng.Below(4096);
    // The nearer point anywhere in the disc, or on the pixel's column.
    const double a = rng.Range(0, 6.283185307179586), rho = radius * sqrt(rng.Unit());
    double x1 = rng.OneIn(6) ? x : x + rho * cos(a), y1 = y + rho * sin(a);
    // The other point at a squared distance from about bound / 8 to 256
    // bound, or anywhere in reach; sometimes on the same row (then P1 is 0
    // on the nearer point's column).
    const double s = rng.OneIn(4) ? rng.Range(0, 2 * radius)
                                  : sqrt(bound * exp2(rng.Range(-3, 8)));
    const double b = rng.OneIn(6) ? 0.0 : rng.Range(0, 6.283185307179586);
    double x2 = x1 + s * cos(b), y2 = y1 + s * sin(b);
    double d1 = SearchDistSq(x1, y1, x, y), d2 = SearchDistSq(x2, y2, x, y);
    if (d2 < d1) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      std::swap(d1, d2);
    }
    if (!(d2 <= radiusSq)) continue;

    velmora::PointRecord first = {0, x1, y1, d1}, second = {1, x2, y2, d2};
    double want = 1.0;
    const bool blend = velmora::BoundaryWeight(x, y, &first, &second, &want);
    L::D w;
    bool wild = false;
    const L::M got = velmora::BoundaryLanes<velmora::TraitsSse2>(
        (L::D){x, x}, (L::D){y, y}, (L::D){x1, x1}, (L::D){y1, y1}, (L::D){x2, x2},
        (L::D){y2, y2}, (L::M){-1, -1}, bound, &w, &wild);
    const double ex = x1 - x2, ey = y1 - y2;
    const bool onCheapPath = ex * ex + ey * ey >= bound;
    cheap += onCheapPath;
    blends += blend && onCheapPath;
    ASSERT_TRUE(got[0] == -blend && got[1] == got[0] && Bits(w[0]) == Bits(want) &&
                Bits(w[1]) == Bits(want) && !(onCheapPath && wild))
        << "pixel (" << x << ", " << y << ") first (" << x1 << ", " << y1 << ") second (" << x2
        << ", " << y2 << ") radius " << radius << ": blend " << blend << " weight " << want
        << ", lanes " << got[0] << " " << w[0] << (wild ? " wild" : "");
  }
  // The table must reach the cheap path, and blend on it, often.
  EXPECT_GT(cheap, 100000) << blends;
  EXPECT_GT(blends, 20000) << cheap;
}

}  // namespace
