// The core's behaviour pinned by small worked examples: the draw sequence,
// the lattice, nearest-point ties, the coverage ramp, the boundary blend,
// shading, each blend mode, normalisation and allocation failure.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <vector>

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#endif

#include "composite.h"
#include "dot_color.h"
#include "lattice.h"
#include "nearest_points.h"
#include "pass_drivers.h"
#include "random_tables.h"
#include "rules.h"
#include "spare_blocks.h"
#include "sketch_params.h"
#include "test_image.h"

using namespace velmora;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

SketchArgs Args(double w, double h, double dotSize, double spacing) {
  SketchArgs a = {};
  a.width = w;
  a.height = h;
  a.dotSize = dotSize;
  a.spacing = spacing;
  a.blendMode = 1;
  return a;
}

SketchParams Params(const SketchArgs& a) {
  SketchParams p;
  EXPECT_TRUE(MakeSketchParams(&a, &p));
  return p;
}

// ---- random tables ------------------------------------------------------

TEST(RandomTables, DrawSequences) {
  DotRandom r = SeedDotRandom(0);
  EXPECT_EQ(r.state, 0u);
  for (uint32_t want : {38u, 7719u, 21238u, 2437u, 8855u}) EXPECT_EQ(NextDraw(&r), want);

  r = SeedDotRandom(1);
  EXPECT_EQ(r.state, 654321u);
  for (uint32_t want : {6855u, 18199u, 21118u, 11640u, 23150u}) EXPECT_EQ(NextDraw(&r), want);

  EXPECT_EQ(SeedDotRandom(-1).state, 0u - SeedDotRandom(1).state);
  // 123456789^3 * 654321 wraps silently.
  EXPECT_EQ(SeedDotRandom(123456789).state, 123456789u * 123456789u * 123456789u * 654321u);
}

TEST(RandomTables, FillsCellsInOrder) {
  SketchParams p = Params(Args(200, 100, 20, 50));
  p.seed = 1;
  std::vector<uint32_t> jitter(p.cellCount);
  std::vector<uint64_t> tint(p.cellCount);
  FillRandomTables(&p, jitter.data(), tint.data());
  EXPECT_EQ(jitter[0], 0xAC7717u);
  EXPECT_EQ(tint[0], 0xA6E27ED78ull);
  // Every cell takes the next five draws of the one sequence.
  DotRandom r = SeedDotRandom(1);
  for (int k = 0; k < p.cellCount; ++k) {
    uint64_t d[5];
    for (uint64_t& v : d) v = NextDraw(&r) & 0xFFF;
    ASSERT_EQ(jitter[k], (d[0] << 12) | d[1]) << k;
    ASSERT_EQ(tint[k], (d[4] << 24) | (d[2] << 12) | d[3]) << k;
  }
}

// ---- parameters ---------------------------------------------------------

TEST(Params, DerivedGeometry) {
  SketchParams p = Params(Args(200, 100, 20, 50));
  EXPECT_EQ(p.pitch, 10.0);
  EXPECT_EQ(p.radius, 10.0);
  EXPECT_EQ(p.halfCols, 11);
  EXPECT_EQ(p.halfRows, 6);
  EXPECT_EQ(p.cellCount, 299);

  p = Params(Args(640, 480, 10, 90));  // pitch 9
  EXPECT_EQ(p.pitch, 9.0);
  EXPECT_EQ(p.halfCols, 37);

  p = Params(Args(0, 0, 12, 70));  // empty image still has a lattice
  EXPECT_EQ(p.halfCols, 1);
  EXPECT_EQ(p.cellCount, 9);
}

TEST(Params, Normalisation) {
  struct Case {
    const char* what;
    double SketchArgs::*field;
    double value;
    double SketchParams::*dfield;  // or null
    int32_t SketchParams::*ifield;  // or null
    double want;
  } cases[] = {
      {"dotSize 0", &SketchArgs::dotSize, 0, nullptr, &SketchParams::dotSize, 3},
      {"dotSize 2", &SketchArgs::dotSize, 2.9, nullptr, &SketchParams::dotSize, 3},
      {"dotSize -7", &SketchArgs::dotSize, -7, nullptr, &SketchParams::dotSize, 3},
      {"dotSize 12.9", &SketchArgs::dotSize, 12.9, nullptr, &SketchParams::dotSize, 12},
      {"spacing 20", &SketchArgs::spacing, 20, &SketchParams::spacing, nullptr, 50},
      {"spacing 150", &SketchArgs::spacing, 150, &SketchParams::spacing, nullptr, 100},
      {"spacing NaN", &SketchArgs::spacing, kNaN, &SketchParams::spacing, nullptr, 50},
      {"spacing 72.5", &SketchArgs::spacing, 72.5, &SketchParams::spacing, nullptr, 72.5},
      {"jitter 250", &SketchArgs::jitter, 250, &SketchParams::jitter, nullptr, 2.5},
      {"jitter -30", &SketchArgs::jitter, -30, &SketchParams::jitter, nullptr, -0.3},
      {"ambient -10", &SketchArgs::ambient, -10, &SketchParams::ambient, nullptr, 0},
      {"diffuse 250", &SketchArgs::diffuse, 250, &SketchParams::diffuse, nullptr, 2.5},
      {"specular NaN", &SketchArgs::specular, kNaN, &SketchParams::specular, nullptr, 0},
      {"shininess -1", &SketchArgs::shininess, -1, &SketchParams::shininess, nullptr, 0},
      {"shininess 3.7", &SketchArgs::shininess, 3.7, &SketchParams::shininess, nullptr, 3.7},
      {"colorJitter NaN", &SketchArgs::colorJitter, kNaN, nullptr, &SketchParams::colorJitter, 0},
      {"colorJitter -2.7", &SketchArgs::colorJitter, -2.7, nullptr, &SketchParams::colorJitter, -2},
      {"seed 1e12", &SketchArgs::seed, 1e12, nullptr, &SketchParams::seed, INT32_MAX},
      {"seed -inf", &SketchArgs::seed, -kInf, nullptr, &SketchParams::seed, INT32_MIN},
  };
  for (const Case& c : cases) {
    SketchArgs a = Args(20, 10, 12, 70);
    a.*c.field = c.value;
    SketchParams p = Params(a);
    if (c.dfield)
      EXPECT_DOUBLE_EQ(p.*c.dfield, c.want) << c.what;
    else
      EXPECT_EQ(p.*c.ifield, (int32_t)c.want) << c.what;
  }
  SketchArgs a = Args(20, 10, 12, 70);
  a.backColor = -1;
  SketchParams p = Params(a);
  EXPECT_EQ(p.backColor, -1);
  EXPECT_EQ(p.backR, 255);
  EXPECT_EQ(p.backB, 255);
  a.backColor = 0x123456;
  p = Params(a);
  EXPECT_EQ(p.backR, 0x12);
  EXPECT_EQ(p.backG, 0x34);
  EXPECT_EQ(p.backB, 0x56);
}

TEST(Params, RejectsSizesThatCannotBeRepresented) {
  struct Case {
    double w, h;
  } bad[] = {{-1, 10}, {10, -1}, {-5, 0}, {0, -5}, {-3, -3}, {65536, 65536},
             {1e12, 3}, {kInf, 2}, {2147483647.0, 2}};
  for (const Case& c : bad) {
    SketchArgs a = Args(c.w, c.h, 12, 70);
    SketchParams p;
    EXPECT_FALSE(MakeSketchParams(&a, &p)) << c.w << " x " << c.h;
    EXPECT_EQ(SketchImageBytes(&a), -1);
  }
  SketchArgs a = Args(kNaN, 5, 12, 70);  // NaN reads as 0: an empty image
  SketchParams p;
  EXPECT_TRUE(MakeSketchParams(&a, &p));
  EXPECT_EQ(p.width, 0);
}

// ---- lattice ------------------------------------------------------------

struct LatticeFixture {
  SketchParams p;
  std::vector<double> x, y;
  std::vector<int32_t> sample;
  std::vector<uint32_t> jitter;
  std::vector<uint64_t> tint;
  std::vector<int32_t> colors;
  Lattice lat;

  // All jitter fields 2047 unless randomBits: points on their centres.
  LatticeFixture(double w, double h, double dotSize, double spacing, double jit, bool randomBits) {
    SketchArgs a = Args(w, h, dotSize, spacing);
    a.jitter = jit;
    a.seed = 3;
    p = Params(a);
    x.resize(p.cellCount);
    y.resize(p.cellCount);
    sample.resize(p.cellCount);
    jitter.assign(p.cellCount, (2047u << 12) | 2047u);
    tint.assign(p.cellCount, (2047ull << 24) | (2047ull << 12) | 2047ull);
    if (randomBits) FillRandomTables(&p, jitter.data(), tint.data());
    PlaceLatticePoints(&p, jitter.data(), x.data(), y.data(), sample.data());
    colors.resize(3 * ((size_t)p.cellCount + 1));  // and the initial records'
    lat = {x.data(), y.data(), sample.data(), jitter.data(), tint.data(), colors.data(), nullptr, nullptr, nullptr};
  }
};

TEST(Lattice, CentresAndSamplePixels) {
  LatticeFixture f(200, 100, 20, 50, 0, true);
  const int cols = 23;
  EXPECT_EQ(f.x[0], -10.5);
  EXPECT_EQ(f.x[11], 99.5);
  EXPECT_EQ(f.sample[11], 100);  // row 0 samples image row 0
  EXPECT_EQ(f.x[22], 209.5);
  EXPECT_EQ(f.sample[22], 199);
  EXPECT_EQ(f.y[0], -10.5);
  EXPECT_EQ(f.sample[0], 0);
  EXPECT_EQ(f.y[6 * cols], 49.5);
  EXPECT_EQ(f.sample[6 * cols + 11], 50 * 200 + 100);
  // jitter 0: a regular square grid
  for (int k = 0; k < f.p.cellCount; ++k) {
    ASSERT_EQ(f.x[k], (k % cols - 11) * 10.0 + 99.5);
    ASSERT_EQ(f.y[k], (k / cols - 6) * 10.0 + 49.5);
  }
}

TEST(Lattice, DisplacementFromFields) {
  LatticeFixture f(200, 100, 20, 50, 100, false);  // jitter 1.0, pitch 10
  f.jitter[0] = (0u << 12) | 4095u;                // y field 0, x field 4095
  PlaceLatticePoints(&f.p, f.jitter.data(), f.x.data(), f.y.data(), f.sample.data());
  EXPECT_EQ(f.x[0], -10.5 + 2048 * 0.00048828125 * 10.0);
  EXPECT_EQ(f.y[0], -10.5 + -2047 * 0.00048828125 * 10.0);
  EXPECT_EQ(f.x[1], -0.5);  // fields 2047: on its centre
}

TEST(Lattice, EmptyImageClampsSamples) {
  LatticeFixture f(0, 5, 12, 70, 30, true);
  for (int k = 0; k < f.p.cellCount; ++k) EXPECT_EQ(f.sample[k] % 1, 0);
  for (int k = 0; k < f.p.cellCount; ++k) EXPECT_EQ(f.sample[k], 0);  // every row * width 0
}

// ---- nearest-point search -----------------------------------------------

TEST(NearestPoints, TiesFollowScanOrder) {
  struct Case {
    double w, h, px, py;
    int first, second;
    double firstD, secondD;
  } cases[] = {
      {200, 100, 0, 0, 24, 25, 0.5, 90.5},
      {200, 100, 199, 99, 274, 251, 0.5, 90.5},
      {200, 100, 94, 45, 148, 125, 40.5, 50.5},
      {201, 101, 105, 50, 187, 188, 25, 25},
      {201, 101, 100, 50, 187, 162, 0, 100},
  };
  for (const Case& c : cases) {
    LatticeFixture f(c.w, c.h, 20, 50, 0, false);
    NearestPoints n = FindNearestPoints(&f.p, f.x.data(), f.y.data(), c.px, c.py);
    EXPECT_TRUE(n.found);
    EXPECT_EQ(n.first.cell, c.first) << c.px << "," << c.py;
    EXPECT_EQ(n.second.cell, c.second) << c.px << "," << c.py;
    EXPECT_EQ(n.first.distSq, c.firstD);
    EXPECT_EQ(n.second.distSq, c.secondD);
  }
}

TEST(NearestPoints, HomeCellAndOnePixelImage) {
  LatticeFixture f(200, 100, 20, 50, 0, false);
  EXPECT_EQ(HomeCell(0, 99.5, 10, 11), 1);
  EXPECT_EQ(HomeCell(199, 99.5, 10, 11), 20);
  EXPECT_EQ(HomeCell(99, 49.5, 10, 6), 10);

  // 1 x 1, pitch 1.5: only points within sqrt(2) are candidates.
  LatticeFixture g(1, 1, 3, 50, 0, false);
  NearestPoints n = FindNearestPoints(&g.p, g.x.data(), g.y.data(), 0, 0);
  EXPECT_TRUE(n.found);
  EXPECT_EQ(n.first.distSq, 0.0);
  EXPECT_EQ(n.second.distSq, 2.0);  // the others are 1.5 away: not candidates
  EXPECT_EQ(n.second.cell, InitialRecordCell(&g.p));  // the initial record
}

// ---- dot colour and coverage --------------------------------------------

TEST(DotPixel, RimCoverageRamp) {
  struct Case {
    double dist;
    uint32_t want;
  } cases[] = {{0, 1048576}, {8, 1048576}, {9, 1048576}, {9.25, 786432},
               {9.75, 262144}, {10, 0}};
  for (const Case& c : cases)
    EXPECT_EQ((uint32_t)(RimCoverage(10, c.dist) * 1048576.0), c.want) << c.dist;
}

struct DotFixture : LatticeFixture {
  std::vector<uint32_t> src;
  uint32_t stroke = 0xDEAD, cov = 0xBEEF;
  DotFixture() : LatticeFixture(200, 100, 20, 50, 0, false), src(200 * 100, 0xFF0000FF) {}
  NearestPoints Pair(double x1, double y1, double x2, double y2, double px, double py) {
    NearestPoints n = InitialNearestPoints(&p);
    OfferPoint(&n, 0, x1, y1, (x1 - px) * (x1 - px) + (y1 - py) * (y1 - py));
    OfferPoint(&n, 1, x2, y2, (x2 - px) * (x2 - px) + (y2 - py) * (y2 - py));
    return n;
  }
  void Run(const NearestPoints& n, double px, double py) {
    uint32_t s[1] = {stroke}, c[1] = {cov};
    FillDotColors(&p, &lat, src.data(), colors.data());
    ComputeDotPixel(&p, colors.data(), px, py, &n, s, c);
    stroke = s[0];
    cov = c[0];
  }
};

TEST(DotPixel, InsideOnAndOutsideTheCircle) {
  DotFixture f;
  f.p.centerSampling = 1;
  f.sample[0] = 7;
  f.src[7] = 0x80123456;  // alpha dropped
  NearestPoints n = InitialNearestPoints(&f.p);
  OfferPoint(&n, 0, 0, 0, 100.0);  // exactly on the circle
  f.Run(n, 10, 0);
  EXPECT_EQ(f.cov, 0u);
  EXPECT_EQ(f.stroke, 0x123456u);

  DotFixture g;
  n = InitialNearestPoints(&g.p);
  OfferPoint(&n, 0, 0, 0, nextafter(100.0, 200.0));
  g.Run(n, 10, 0);
  EXPECT_EQ(g.stroke, 0xDEADu);  // untouched
  EXPECT_EQ(g.cov, 0xBEEFu);
}

TEST(DotPixel, TintAndSampling) {
  EXPECT_EQ(TintChannel(250, 0, 20) >> 11, 230);
  EXPECT_EQ(TintChannel(250, 2047, 20), 250 * 2048);
  EXPECT_EQ(TintChannel(250, 4095, 20), kChannelMax);
  EXPECT_EQ(TintChannel(3, 0, 1000), 0);
  EXPECT_EQ(TintChannel(100, 4095, INT32_MAX), kChannelMax);  // no wrap
  EXPECT_EQ(TintChannel(100, 0, INT32_MAX), 0);
  EXPECT_EQ(TintChannel(100, 4095, INT32_MIN), 0);

  DotFixture f;  // width 200, point sampling
  struct Case {
    double x;
    int col;
  } cols[] = {{-3.2, 0}, {9.5, 10}, {199.7, 199}, {-0.7, 0}, {0.2, 0}, {1e9, 199}};
  for (const Case& c : cols) {
    PointRecord rec = {0, c.x, 2.2, 0};
    EXPECT_EQ(DotSamplePixel(&f.p, f.sample.data(), &rec), 2 * 200 + c.col) << c.x;
  }
}

TEST(DotPixel, BoundaryBlend) {
  struct Case {
    double x2, px;
    int32_t wantR;  // level
  } cases[] = {{110, 105, 127}, {110.5, 105, 191}, {106, 98, 255}};
  for (const Case& c : cases) {
    DotFixture f;
    f.p.centerSampling = 1;
    f.sample[0] = 0;
    f.sample[1] = 1;
    f.src[0] = 0xFFFFFFFF;  // first: white
    f.src[1] = 0xFF000000;  // second: black
    NearestPoints n = f.Pair(100, 50, c.x2, 50, c.px, 50);
    ASSERT_EQ(n.first.cell, 0);
    f.Run(n, c.px, 50);
    EXPECT_EQ((int32_t)PixelR(f.stroke), c.wantR) << c.x2;
  }
  // Coincident points: 0/0, no blend.
  DotFixture f;
  f.p.centerSampling = 1;
  f.sample[1] = 1;
  f.src[0] = 0xFFFFFFFF;
  f.src[1] = 0;
  NearestPoints n = f.Pair(100, 50, 100, 50, 103, 50);
  f.Run(n, 103, 50);
  EXPECT_EQ(f.stroke, 0xFFFFFFu);
}

TEST(DotPixel, Shading) {
  struct Case {
    double ambient, diffuse, specular, shininess, dist;
    int32_t want;  // level from level 200
  } cases[] = {
      {0.5, 0.5, 0.2, 10, 0, 251},  {0.5, 0.5, 0.2, 10, 10, 100},
      {0.5, 0.5, 0.2, 0, 10, 151},  {1, 0, 0, 10, 0, 200},
      {1, 0, 0, 10, 7, 200},        {2.5, 0, 0, 1, 3, 255},
  };
  for (const Case& c : cases) {
    DotFixture f;
    f.p.shading = 1;
    f.p.ambient = c.ambient;
    f.p.diffuse = c.diffuse;
    f.p.specular = c.specular;
    f.p.shininess = c.shininess;
    f.p.centerSampling = 1;
    f.src[0] = 200u << 16;
    NearestPoints n = InitialNearestPoints(&f.p);
    OfferPoint(&n, 0, 0, 0, c.dist * c.dist);
    f.Run(n, c.dist, 0);
    EXPECT_EQ((int32_t)PixelR(f.stroke), c.want) << c.shininess << " at " << c.dist;
  }
  // Only shading == 1 shades.
  DotFixture f;
  f.p.shading = 2;
  f.p.ambient = 0;
  f.p.centerSampling = 1;
  f.src[0] = 200u << 16;
  NearestPoints n = InitialNearestPoints(&f.p);
  OfferPoint(&n, 0, 0, 0, 0);
  f.Run(n, 0, 0);
  EXPECT_EQ(PixelR(f.stroke), 200u);
  // Infinite lighting cannot overflow: bright channels cap, 0 * inf reads 0.
  EXPECT_EQ(ShadeChannel(100, kInf, 0), kChannelMax);
  EXPECT_EQ(ShadeChannel(0, kInf, 0), 0);
  EXPECT_EQ(ShadeChannel(100, 1e300, 1e300), kChannelMax);
}

TEST(DotPixel, SecondStillInitialOnHugeDot) {
  // radius^2 >= width^2 + height^2 and one candidate: the initial second
  // (point (0, 0), its own colour entry) takes part in the boundary blend.
  LatticeFixture f(3, 2, 500, 100, 0, false);
  std::vector<uint32_t> src(6, 0xFF808080);
  NearestPoints n = InitialNearestPoints(&f.p);
  OfferPoint(&n, 5, 1.0, 0.5, 0.25);
  ASSERT_EQ(n.second.distSq, 13.0);
  ASSERT_EQ(n.second.cell, InitialRecordCell(&f.p));
  uint32_t s = 0, c = 0;
  FillDotColors(&f.p, &f.lat, src.data(), f.colors.data());
  ComputeDotPixel(&f.p, f.colors.data(), 1, 0, &n, &s, &c);
  EXPECT_EQ(c, kCoverageFull);
  EXPECT_EQ(s, 0x808080u);
}

// ---- compositing --------------------------------------------------------

TEST(Composite, BlendModes) {
  // mode, back colour, source, stroke, coverage, expected
  struct Case {
    BlendMode mode;
    uint32_t back, src, stroke, c, want;
  } cases[] = {
      {kBlendOverColor, 0x010203, 0x7F000000, 0x00FF8040, kCoverageFull, 0x7FFF8040u},
      {kBlendOverColor, 0x010203, 0x7F000000, 0x00FF8040, 0, 0x7F010203u},
      {kBlendOverColor, 0x000000, 0xFF000000, 0x00FF0000, 524288, 0xFF7F0000u},
      {kBlendOverSource, 0, 0x00102030, 0x00FFFFFF, 0, 0x00102030u},
      {kBlendOverSource, 0, 0x00102030, 0x00FFFFFF, kCoverageFull, 0x00FFFFFFu},
      {kBlendTransparent, 0, 0xFF102030, 0x00ABCDEF, kCoverageFull, 0xFFABCDEFu},
      {kBlendTransparent, 0, 0xFF102030, 0x00ABCDEF, 524288, 0x7FABCDEFu},
      {kBlendTransparent, 0, 0xFF102030, 0x12ABCDEF, 0, 0x12ABCDEFu},  // high bits reach alpha
  };
  for (const Case& c : cases) {
    SketchParams p = Params(Args(1, 1, 12, 70));
    p.blendMode = c.mode;
    p.backR = (int32_t)PixelR(c.back);
    p.backG = (int32_t)PixelG(c.back);
    p.backB = (int32_t)PixelB(c.back);
    EXPECT_EQ(CompositePixel(&p, c.src, c.stroke, c.c), c.want) << c.mode << " " << c.c;
  }
}

// The blend's one-product mix equals the two-product form for every
// channel value a kernel can hand it, in range or not (a level outside
// 0..255 where a boundary weight is negative), at any coverage.
TEST(Composite, MixCoverageIdentity) {
  const uint32_t values[] = {0, 1, 127, 128, 254, 255, 256, 4095, 0x7FFFFFFF, 0xFFFFFFFF};
  const uint32_t covers[] = {0, 1, 524287, 524288, kCoverageFull - 1, kCoverageFull};
  for (uint32_t c : covers)
    for (uint32_t dot : values)
      for (uint32_t back : {0u, 1u, 200u, 255u}) {
        const uint32_t two = (c * dot + (kCoverageFull - c) * back) >> kCoverageShift;
        EXPECT_EQ(MixCoverage(c, dot, back), two) << c << " " << dot << " " << back;
      }
}

// Each mode's keepsSource is what its blend does where no dot covers a
// pixel (the stroke there is backColor): the source pixel unchanged, or
// backColor's channels. The lane kernels skip such pixels on it.
TEST(Composite, KeepsSourceIsTheBlendAtCoverageZero) {
  const uint32_t back = 0x123456, sources[] = {0xFF000000, 0x80A0B0C0, 0x00FFFFFF};
  const BlendMode modes[] = {
#define MODE(id, number, name, keepsSource) id,
      VELMORA_BLEND_MODES(MODE)
#undef MODE
  };
  for (BlendMode mode : modes)
    for (uint32_t src : sources) {
      SketchArgs a = Args(1, 1, 12, 70);
      a.blendMode = mode;
      a.backColor = back;
      const SketchParams p = Params(a);
      const uint32_t out = CompositePixel(&p, src, back, 0);
      if (BlendKeepsSource(mode))
        EXPECT_EQ(out, src) << mode;
      else
        EXPECT_EQ(out & 0xFFFFFF, back) << mode;
    }
}

// The argument as the call gets it: truncated to a mode's number, any
// number that is not one (-1: never to be one) made transparency.
TEST(Composite, ModeSelection) {
  const uint32_t stroke[1] = {0x00FFFFFF}, cov[1] = {524288};
  struct Case {
    double mode;
    BlendMode normal;
    uint32_t want;
  } cases[] = {{1, kBlendOverColor, 0x80FF7F7F},   {3.99, kBlendOverSource, 0x807F7F7F},
               {0, kBlendTransparent, 0x40FFFFFF}, {-1, kBlendTransparent, 0x40FFFFFF},
               {-0.5, kBlendTransparent, 0x40FFFFFF}, {kNaN, kBlendTransparent, 0x40FFFFFF}};
  for (const Case& c : cases) {
    SketchArgs a = Args(1, 1, 12, 70);
    a.blendMode = c.mode;
    SketchParams p = Params(a);
    EXPECT_EQ(p.blendMode, c.normal) << c.mode;
    p.backR = 0xFF;
    p.backG = p.backB = 0;
    uint32_t px[1] = {0x80000000};
    CompositeOutput(&p, stroke, cov, px);
    EXPECT_EQ(px[0], c.want) << c.mode;
  }
}

// ---- whole call ---------------------------------------------------------

struct CountingHeap {
  int failAt = -1;  // allocation number to refuse
  int calls = 0;
  int live = 0;
  static void* Alloc(size_t n, void* ctx) {
    CountingHeap* h = (CountingHeap*)ctx;
    if (h->calls++ == h->failAt) return nullptr;
    ++h->live;
    return malloc(n);
  }
  static void Release(void* b, void* ctx) {
    --((CountingHeap*)ctx)->live;
    free(b);
  }
};

TEST(Sketch, AllocationFailureLeavesImageUntouched) {
  std::vector<uint32_t> img(64 * 48);
  MakeTestImage(img.data(), 64, 48, 5);
  const std::vector<uint32_t> before = img;
  SketchArgs a = Args(64, 48, 12, 70);
  a.pixels = img.data();
  for (int fail = 0; fail < 7; ++fail) {
    CountingHeap h;
    h.failAt = fail;
    SketchAllocator alloc = {CountingHeap::Alloc, CountingHeap::Release, &h};
    EXPECT_EQ(SketchImage(&a, &alloc), kSketchFailed) << fail;
    EXPECT_EQ(h.live, 0) << fail;
    EXPECT_EQ(img, before) << fail;
  }
  CountingHeap h;
  SketchAllocator alloc = {CountingHeap::Alloc, CountingHeap::Release, &h};
  EXPECT_EQ(SketchImage(&a, &alloc), kSketchDone);
  EXPECT_EQ(h.calls, 7);
  EXPECT_EQ(h.live, 0);
  EXPECT_NE(img, before);
}

// The default heap hands a released block to the next request it fits,
// keeps the newest sizes when full, and gives everything back on trim.
TEST(SpareBlocks, ReuseFitAndTrim) {
  SpareTrim();
  void* a = SpareAlloc(1000);
  ASSERT_NE(a, nullptr);
  memset(a, 1, 1000);
  SpareRelease(a);
  EXPECT_EQ(SpareAlloc(900), a);  // fits: the same block
  void* b = SpareAlloc(4000);     // no spare left: fresh
  EXPECT_NE(b, a);
  SpareRelease(a);
  SpareRelease(b);
  EXPECT_EQ(SpareAlloc(2000), b);  // the smallest spare that fits
  SpareRelease(b);
  // Full slots: larger blocks push out the smallest spares.
  std::vector<void*> big;
  for (int i = 0; i < kSpareBlocks; ++i) big.push_back(SpareAlloc(8000 + i));
  for (void* p : big) SpareRelease(p);
  void* again = SpareAlloc(900);
  EXPECT_TRUE(std::find(big.begin(), big.end(), again) != big.end());
  SpareRelease(again);
  SpareRelease(nullptr);
  SpareTrim();
}

// Large blocks (a call's work, taken as one block) come from mappings of
// their own where the system has huge pages: they are reused, pushed out
// and trimmed like the others, and every byte asked for is usable.
TEST(SpareBlocks, LargeBlocksAreReusedAndFreed) {
  SpareTrim();
  const size_t sizes[] = {(size_t)1 << 20, ((size_t)3 << 20) + 5, (size_t)40 << 20};
  for (size_t n : sizes) {
    char* a = (char*)SpareAlloc(n);
    ASSERT_NE(a, nullptr) << n;
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    memset(a, 0x5A, n);
    SpareRelease(a);
    EXPECT_EQ(SpareAlloc(n - 7), a) << n;  // back from the spares
    SpareRelease(a);
  }
  // 40 MB and 3 MB spares: a second 40 MB block exceeds the spare budget
  // and is freed on release, whichever kind of memory it is.
  void* x = SpareAlloc((size_t)40 << 20);
  void* y = SpareAlloc((size_t)40 << 20);
  SpareRelease(x);
  SpareRelease(y);
  SpareTrim();
}

// The block the module prepares at open is in the spares with its pages
// present: a 1080p call's work (about 1.6 MB) takes it without a fault.
// Counted in the second round, once every code path has run (an emulator
// faults while it translates).
TEST(SpareBlocks, PreparedBlockTakesNoFault) {
  const size_t work = (size_t)1600 << 10;
  for (int round = 0; round < 2; ++round) {
    SpareTrim();
    SparePrepare();
#if defined(__linux__)
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
#endif
    char* a = (char*)SpareAlloc(work);
    ASSERT_NE(a, nullptr);
    memset(a, 1, work);
#if defined(__linux__)
    getrusage(RUSAGE_THREAD, &after);
    if (round == 1) {
      EXPECT_EQ(after.ru_minflt - before.ru_minflt, 0);
    }
#endif
    SpareRelease(a);
    EXPECT_EQ(SpareAlloc(kPreparedBytes), a);  // the whole prepared size
    SpareRelease(a);
  }
  SpareTrim();
}

// A host repaints at one size: after the first call every call's work
// comes back from the spares, none from the system. (A spare prepared in
// the background may serve even the first.)
TEST(SpareBlocks, RepaintsTakeNoFreshMemory) {
  SpareTrim();
  std::vector<uint32_t> img(320 * 240);
  MakeTestImage(img.data(), 320, 240, 2);
  SketchArgs a = Args(320, 240, 12, 70);
  a.pixels = img.data();
  const size_t before = SpareFreshBlocks();
  for (int call = 0; call < 5; ++call) ASSERT_EQ(SketchImage(&a, nullptr), kSketchDone);
  EXPECT_LE(SpareFreshBlocks() - before, 1u);
  SpareTrim();
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A block being prepared in the background (its thread descheduled while
// holding it) must not make a call's allocation fail when the address
// space is short: the call waits for the block, frees it and gets its own.
// In a child process under an address-space limit of the current size plus
// 1 MB; the call asks for 1.5 MB. (The sanitizers reserve far more address
// space than any such limit allows.)
std::atomic<bool> gHolding{false};
void HoldPrepared() {
  gHolding = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(SpareBlocks, PreparingNeverFailsACall) {
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 << 10);  // the call's block mapped, not from free heap
#endif
    SpareTrim();
    SetPrepareHoldHook(HoldPrepared);
    std::thread preparer(SparePrepare);
    while (!gHolding) std::this_thread::yield();
    long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%ld", &pages) != 1) _exit(2);
    fclose(f);
    const rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + ((rlim_t)1 << 20);
    const rlimit as = {limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
    void* work = SpareAlloc((size_t)1536 << 10);
    preparer.join();
    _exit(work ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the call's allocation failed; 2: no limit set";
}
#endif

TEST(Sketch, EmptyImagesCompleteWithoutWriting) {
  uint32_t guard[4] = {1, 2, 3, 4};
  for (double w : {0.0, 7.0}) {
    SketchArgs a = Args(w, w == 0 ? 9 : 0, 12, 70);
    a.pixels = guard;
    EXPECT_EQ(SketchImage(&a, nullptr), kSketchDone);
    EXPECT_EQ(SketchImageBytes(&a), 0);
  }
  EXPECT_EQ(guard[0], 1u);
  EXPECT_EQ(guard[3], 4u);
}

TEST(Sketch, UntouchedPixelsPerMode) {
  // A lattice far sparser than the image cannot happen, so use colour jitter
  // 0 and dots of 3 pixels at spacing 100: gaps between dots keep backColor.
  std::vector<uint32_t> img(40 * 40, 0x80406080);
  SketchArgs a = Args(40, 40, 3, 100);
  a.pixels = img.data();
  a.backColor = 0x112233;
  a.blendMode = 1;
  ASSERT_EQ(SketchImage(&a, nullptr), kSketchDone);
  int gaps = 0;
  for (uint32_t v : img) gaps += v == 0x80112233;
  EXPECT_GT(gaps, 0);

  std::fill(img.begin(), img.end(), 0x80406080);
  a.blendMode = 3;
  ASSERT_EQ(SketchImage(&a, nullptr), kSketchDone);
  for (uint32_t v : img) ASSERT_EQ(v, 0x80406080u);  // dots of the same colour

  std::fill(img.begin(), img.end(), 0x80406080);
  a.blendMode = 0;
  a.backColor = -16777216;  // 0xFF000000
  ASSERT_EQ(SketchImage(&a, nullptr), kSketchDone);
  gaps = 0;
  for (uint32_t v : img) gaps += v == 0xFF000000u;
  EXPECT_GT(gaps, 0);
}

}  // namespace
