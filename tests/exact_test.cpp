// The fast core against the unoptimised reference rendering: for the pinned
// argument table and thousands of random argument sets, at 1, 2 and 8
// threads and with every vector variant this machine can run, the two must
// give identical bytes. VELMORA_EXACT_CASES=N sets the number of random sets
// (a longer local run: VELMORA_EXACT_CASES=100000), VELMORA_EXACT_SHARD the
// share of them one process takes.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "golden_cases.h"
#include "parallel_rows.h"
#include "reference_sketch.h"
#include "dot_color.h"
#include "candidates.h"
#include "dot_variants.h"
#include "lattice.h"
#include "pass_drivers.h"
#include "random_args.h"
#include "random_tables.h"
#include "render_dots.h"
#include "sketch_params.h"
#include "test_image.h"
#include "test_rng.h"

using namespace velmora;

namespace {

typedef TestRng Rng;

std::vector<int> AvailableDotVariants() {
  std::vector<int> v;
  for (int i = 0; i < DotVariantCount(); ++i)
    if (DotVariantSupported(i)) v.push_back(i);
  return v;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<uint32_t> Picture(const SketchArgs& a, uint32_t seed) {
  const int64_t bytes = SketchImageBytes(&a);
  const size_t n = bytes > 0 ? (size_t)bytes / 4 : 0;
  std::vector<uint32_t> img(n + 1);
  SketchParams p;
  if (n) {
    MakeSketchParams(&a, &p);
    MakeTestImage(img.data(), p.width, p.height, seed);
  }
  img[n] = 0xA5A5A5A5;  // guard word past the image
  return img;
}

// The argument set by name, every number exact.
std::string Describe(const SketchArgs& a, uint32_t seed) {
  return "img=" + std::to_string(seed) + " " + DescribeSketchArgs(a);
}

// Where a render differs from the expected one: the first differing pixel
// as x, y and both pixels' bytes, and the command that explains that pixel
// with the reference (tests/velmora_explain.cpp).
std::string Difference(const SketchArgs& a, uint32_t seed, const std::vector<uint32_t>& want,
                       const std::vector<uint32_t>& got) {
  SketchParams p;
  const int width = MakeSketchParams(&a, &p) ? p.width : 0;
  size_t at = 0;
  while (at < got.size() && got[at] == want[at]) ++at;
  char text[256];
  if (at == got.size()) {
    snprintf(text, sizeof text, "same pixels");
  } else if (at + 1 == got.size()) {
    snprintf(text, sizeof text, "the guard word past the image was written");
  } else {
    char w[12], g[12];
    FormatBGRA(want[at], w);
    FormatBGRA(got[at], g);
    const int x = (int)(at % (size_t)width), y = (int)(at / (size_t)width);
    snprintf(text, sizeof text,
             "first differing pixel x=%d y=%d: expected BGRA %s, actual BGRA %s\n"
             "  explain: velmora-explain %d %d ",
             x, y, w, g, x, y);
    return text + GoldenArgsText(a, seed) + "\n  " + Describe(a, seed);
  }
  return text + std::string("\n  ") + Describe(a, seed);
}

// Renders with the reference once and with the core at each thread count
// and variant; returns the number of mismatching renders.
int Compare(SketchArgs a, uint32_t seed) {
  std::vector<uint32_t> want = Picture(a, seed);
  const std::vector<uint32_t> source = want;
  a.pixels = want.data();
  SetThreadCount(8);
  SetWorkPerThread(1);  // small test images on several threads too
  const SketchResult wantResult = ReferenceSketch(&a);
  int bad = 0;
  for (int variant : AvailableDotVariants()) {
    for (int threads : {1, 2, 8}) {
      std::vector<uint32_t> got = source;
      a.pixels = got.data();
      SetThreadCount(threads);
      ForceDotVariant(variant);
      const SketchResult result = SketchImage(&a, nullptr);
      ForceDotVariant(-1);
      if (result != wantResult || got != want) {
        ADD_FAILURE() << "variant " << DotVariantName(variant) << ", " << threads
                      << " threads, result " << result << " (reference " << wantResult
                      << "): " << Difference(a, seed, want, got);
        ++bad;
      }
    }
  }
  return bad;
}

TEST(Exact, PinnedCasesMatchReference) {
  const std::vector<GoldenCase> cases = ReadGoldenCases(VELMORA_GOLDEN_FILE);
  ASSERT_GT(cases.size(), 20u);
  for (const GoldenCase& c : cases) EXPECT_EQ(Compare(c.args, c.imageSeed), 0) << c.name;
}

TEST(Exact, RandomArgumentSetsMatchReference) {
  const char* env = getenv("VELMORA_EXACT_CASES");
  const int count = env ? atoi(env) : 2000;
  // VELMORA_EXACT_SHARD=K/N compares sets K, K+N, K+2N... only; every set is
  // still drawn, so set i is the same however a long run is split between
  // processes.
  int shard = 0, shards = 1;
  if (const char* split = getenv("VELMORA_EXACT_SHARD")) {
    ASSERT_EQ(sscanf(split, "%d/%d", &shard, &shards), 2) << split;
    ASSERT_TRUE(shards > 0 && shard >= 0 && shard < shards) << split;
  }
  Rng r = {0x9E3779B97F4A7C15ull};
  int bad = 0, compared = 0;
  for (int i = 0; i < count && bad < 10; ++i) {
    uint32_t seed;
    const SketchArgs a = RandomArgs(r, &seed);
    if (i % shards != shard) continue;
    bad += Compare(a, seed) ? 1 : 0;
    ++compared;
  }
  EXPECT_EQ(bad, 0);
  printf("random argument sets compared: %d of %d, variants:", compared, count);
  for (int v : AvailableDotVariants()) printf(" %s", DotVariantName(v));
  // The process's own choice, as a product build makes it on this processor.
  printf("; chosen: %s\n", DotVariantName(ChosenDotVariant()));
}

// The pixel trace velmora-explain prints (ExplainReferencePixel) tells the
// story of the very bytes the reference renders: pixels spread over every
// pinned case, edges and corners among them.
TEST(Exact, PixelTraceAgreesWithTheReference) {
  for (const GoldenCase& c : ReadGoldenCases(VELMORA_GOLDEN_FILE)) {
    SketchArgs a = c.args;
    std::vector<uint32_t> source = Picture(a, c.imageSeed), want = source;
    a.pixels = want.data();
    if (ReferenceSketch(&a) != kSketchDone) continue;
    a.pixels = source.data();
    SketchParams p;
    MakeSketchParams(&a, &p);
    const int64_t count = (int64_t)p.width * p.height;
    for (int64_t i = 0; i < count; i += 1 + count / 40) {
      for (int64_t at : {i, count - 1 - i}) {
        const int32_t x = (int32_t)(at % p.width), y = (int32_t)(at / p.width);
        ReferencePixelTrace t;
        ASSERT_TRUE(ExplainReferencePixel(&a, x, y, &t));
        EXPECT_EQ(t.input, source[(size_t)at]);
        EXPECT_EQ(t.output, want[(size_t)at]) << c.name << " pixel " << x << ", " << y;
        EXPECT_EQ(t.cover != 0, t.inside && t.coverage > 0) << c.name;
      }
    }
  }
}

// Dots wider than the image (radius at least its diagonal), where a pixel's
// second record can stay the initial one at (0, 0), with point sampling and
// far-straying points: that record's colour is sampled under (0, 0), not
// under cell 0's point. Found among random sets beyond the first 20,000.
TEST(Exact, InitialRecordsTakeTheColourUnderTheirPoint) {
  struct Case {
    double width, height, dotSize, spacing, colorJitter, blendMode, backColor, shading, ambient,
        diffuse, specular, shininess, seed;
    uint32_t imageSeed;
  } cases[] = {
      {3, 1, 9.1460700595738906, 73.283372349823509, 114.9208257091224, 4, 13736236, 0,
       56.349943487394071, 70.969884383074074, 77.545205955217895, 15.599040995227513, 5392,
       635678127u},
      {2, 2, 15.102853277701261, kNaN, 220.24981286793877, 2, 6586123, 1, 99.318256788753075,
       88.65371688163664, 19.383175858195901, 16.461989244113063, 41228, 2863244672u},
  };
  for (const Case& c : cases) {
    SketchArgs a = {};
    a.width = c.width;
    a.height = c.height;
    a.dotSize = c.dotSize;
    a.jitter = 250;
    a.spacing = c.spacing;
    a.colorJitter = c.colorJitter;
    a.blendMode = c.blendMode;
    a.backColor = c.backColor;
    a.shading = c.shading;
    a.ambient = c.ambient;
    a.diffuse = c.diffuse;
    a.specular = c.specular;
    a.shininess = c.shininess;
    a.seed = c.seed;
    a.centerSampling = 0;
    EXPECT_EQ(Compare(a, c.imageSeed), 0);
  }
}

// A dot radius exactly equal to the image diagonal (radius^2 = width^2 +
// height^2, the initial records' distance): the initial records tie the
// radius, so they can be a pixel's second point, and no window cell may be
// pruned. Random other arguments on each such size.
TEST(Exact, RadiusEqualToTheDiagonalMatchesReference) {
  const struct {
    double width, height, dotSize;
  } sizes[] = {{3, 4, 10}, {4, 3, 10}, {3.75, 4, 10}, {6, 8, 20}, {5, 12, 26}, {8, 15, 34}};
  Rng r = {0x2545F4914F6CDD1Dull};
  int bad = 0;
  for (const auto& size : sizes)
    for (int i = 0; i < 60 && bad < 10; ++i) {
      uint32_t seed;
      SketchArgs a = RandomArgs(r, &seed);
      a.width = size.width;
      a.height = size.height;
      a.dotSize = size.dotSize;
      if (i % 2) a.jitter = i % 4 == 1 ? 0 : 250;
      bad += Compare(a, seed) ? 1 : 0;
    }
  EXPECT_EQ(bad, 0);
}

// Paths only some ranges of the arguments reach (RangePath): each vector
// variant must still take them, with the reference's bytes. A range change
// (a dot size or light limit) that leaves one unreachable fails here.
TEST(Exact, RangeOnlyPathsAreTakenAndMatchReference) {
  const struct {
    const char* what;
    RangePath path;
    double dotSize, ambient;
  } cases[] = {{"radius 4000", kPathPixelColors, 8000, 50},
               {"light sum above kSmallLight", kPathLargeLight, 14, 1e6}};
  for (const auto& c : cases) {
    SketchArgs a = {};
    a.width = 48;
    a.height = 32;
    a.dotSize = c.dotSize;
    a.jitter = 30;
    a.spacing = 70;
    a.blendMode = kBlendOverColor;
    a.shading = 1;
    a.ambient = c.ambient;
    a.diffuse = 50;
    a.specular = 20;
    a.shininess = 10;
    a.centerSampling = 1;
    for (int variant : AvailableDotVariants()) {
      if (variant == 0) continue;  // the scalar kernel has no lanes
      const uint64_t before = RangePathHits(c.path);
      std::vector<uint32_t> got = Picture(a, 7);
      a.pixels = got.data();
      SetThreadCount(1);
      ForceDotVariant(variant);
      EXPECT_EQ(SketchImage(&a, nullptr), kSketchDone);
      ForceDotVariant(-1);
      EXPECT_GT(RangePathHits(c.path), before) << c.what << ", " << DotVariantName(variant);
    }
    EXPECT_EQ(Compare(a, 7), 0) << c.what;
  }
}

// The highlight's exact power function forced on for every lane gives the
// bytes of the cheap bound with its rare exact lanes, for every variant.
TEST(Exact, ForcedExactHighlightGivesTheSameBytes) {
  Rng r = {0xD1B54A32D192ED03ull};
  int bad = 0;
  for (int i = 0; i < 300 && bad < 10; ++i) {
    uint32_t seed;
    SketchArgs a = RandomArgs(r, &seed);
    a.shading = 1;
    const std::vector<uint32_t> source = Picture(a, seed);
    SetThreadCount(2);
    for (int variant : AvailableDotVariants()) {
      ForceDotVariant(variant);
      std::vector<uint32_t> cheap = source, exact = source;
      a.pixels = cheap.data();
      SketchImage(&a, nullptr);
      ForceExactHighlight(true);
      a.pixels = exact.data();
      SketchImage(&a, nullptr);
      ForceExactHighlight(false);
      if (cheap != exact) {
        ADD_FAILURE() << "variant " << DotVariantName(variant)
                      << ", cheap highlight (expected) against exact (actual): "
                      << Difference(a, seed, cheap, exact);
        ++bad;
      }
    }
    ForceDotVariant(-1);
  }
}

// SketchRGBA's core entry: on an image stored R, G, B, A it must give
// exactly the BGRA call's bytes on the image with R and B swapped, swapped
// back, with the same result, for random sets in every blend mode, with
// every variant, at 1 and 8 threads; nothing past the image is written.
TEST(Exact, RgbaOrderIsTheSwappedBgraCall) {
  const auto swapped = [](std::vector<uint32_t> img) {
    for (size_t i = 0; i + 1 < img.size(); ++i)  // not the guard word
      img[i] = (img[i] & 0xFF00FF00u) | ((img[i] >> 16) & 0xFFu) | ((img[i] & 0xFFu) << 16);
    return img;
  };
  Rng r = {0x2545F4914F6CDD1Dull};
  SetWorkPerThread(1);
  int bad = 0;
  for (int i = 0; i < 150 && bad < 10; ++i) {
    uint32_t seed;
    SketchArgs a = RandomArgs(r, &seed);
    const std::vector<uint32_t> source = Picture(a, seed);
    for (double blend : {0.0, 1.0, 2.0, 3.0, -1.0}) {
      a.blendMode = blend;
      std::vector<uint32_t> want = swapped(source);
      a.pixels = want.data();
      SetThreadCount(1);
      ForceDotVariant(-1);
      const SketchResult wantResult = SketchImage(&a, nullptr);
      want = swapped(want);
      for (int variant : AvailableDotVariants())
        for (int threads : {1, 8}) {
          std::vector<uint32_t> got = source;
          a.pixels = got.data();
          SetThreadCount(threads);
          ForceDotVariant(variant);
          const SketchResult result = SketchImage(&a, nullptr, kPixelsRGBA);
          ForceDotVariant(-1);
          if (result != wantResult || got != want) {
            ADD_FAILURE() << Describe(a, seed) << " variant " << DotVariantName(variant)
                          << " threads " << threads;
            ++bad;
          }
        }
    }
  }
  SetThreadCount(0);
  SetWorkPerThread(0);
}

// Lanes placed right at level boundaries: one dot, no ambient or diffuse
// light, so a pixel's red level is the highlight's level alone. For chosen
// pixels, exponents and levels, the specular strength is searched (on its
// bits) until the pixel's exact highlight is at most an ulp or two from
// the boundary; at and around that strength every variant must match the
// reference, where the cheap bound cannot decide and the exact power must.
// The bright rows take the other plan, for lights beyond kSmallLight: a
// huge ambient light and a dot coloured (255, 255, 0) by its tint (seed 5,
// a huge colorJitter), so red and green are capped at both ends of the
// bound and blue, the highlight's level, is the one channel left to doubt.
TEST(Exact, HighlightAtLevelBoundariesMatchesReference) {
  const int size = 25;  // one dot centred on pixel (12, 12), radius 10.5
  SketchArgs a = {};
  a.width = a.height = size;
  a.dotSize = 21;
  a.spacing = 100;
  a.blendMode = 0;  // transparency: the low 24 bits are the dot's colour
  a.shading = 1;
  a.seed = 1;
  const uint32_t imageSeed = 7;
  const std::vector<uint32_t> source = Picture(a, imageSeed);
  SetThreadCount(1);
  // The level of pixel `at` with specular s, by the reference: red, or
  // blue in a bright row.
  const auto referenceLevel = [&](double s, int at) {
    std::vector<uint32_t> img = source;
    SketchArgs b = a;
    b.pixels = img.data();
    b.specular = s;
    ReferenceSketch(&b);
    return (int)(img[at] >> (a.ambient > 0 ? 0 : 16) & 0xFF);
  };
  struct Case {
    double shininess;
    int dx, dy, level;  // pixel offset from the dot's centre; the level reached
    bool bright;
  } cases[] = {
      {10, 1, 0, 128, false},  {10, 3, 2, 37, false},  {10, 6, 5, 255, false},
      {20, 2, 1, 200, false},  {20, 5, 4, 3, false},   {1, 7, 3, 90, false},
      {2, 4, 4, 64, false},    {1000, 0, 1, 17, false}, {1024, 1, 1, 250, false},
      {2.5, 3, 3, 100, false}, {37.25, 2, 2, 41, false}, {10, 1, 0, 128, true},
      {20, 5, 4, 3, true},     {1, 7, 3, 90, true},    {2.5, 3, 3, 100, true},
  };
  int bad = 0;
  for (const Case& c : cases) {
    a.shininess = c.shininess;
    a.ambient = c.bright ? 1e6 : 0;
    a.colorJitter = c.bright ? 1e9 : 0;
    a.seed = c.bright ? 5 : 1;
    const int at = (12 + c.dy) * size + 12 + c.dx;
    if (c.bright) {
      std::vector<uint32_t> img = source;
      a.pixels = img.data();
      ReferencePixelTrace t;
      ASSERT_TRUE(ExplainReferencePixel(&a, 12 + c.dx, 12 + c.dy, &t));
      ASSERT_EQ(t.nearest.colour[0], kChannelMax);
      ASSERT_EQ(t.nearest.colour[1], kChannelMax);
      ASSERT_EQ(t.nearest.colour[2], 0);
    }
    // The smallest specular (as bits of a positive double) reaching the level.
    uint64_t lo = 0, hi = 0x4330000000000000ull;  // 0 .. 2^52
    ASSERT_GE(referenceLevel(0x1p52, at), c.level);
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      double s;
      memcpy(&s, &mid, 8);
      (referenceLevel(s, at) >= c.level ? hi : lo) = mid;
    }
    for (uint64_t bits = hi - 3; bits <= hi + 2; ++bits) {
      memcpy(&a.specular, &bits, 8);
      std::vector<uint32_t> want = source;
      a.pixels = want.data();
      ReferenceSketch(&a);
      for (int variant : AvailableDotVariants())
        for (bool exact : {false, true}) {
          std::vector<uint32_t> got = source;
          a.pixels = got.data();
          ForceDotVariant(variant);
          ForceExactHighlight(exact);
          SketchImage(&a, nullptr);
          ForceExactHighlight(false);
          ForceDotVariant(-1);
          if (got != want) {
            ADD_FAILURE() << "level " << c.level << ", variant " << DotVariantName(variant)
                          << ", exact power " << exact << ": " << Difference(a, imageSeed, want, got);
            ++bad;
          }
        }
    }
  }
  EXPECT_EQ(bad, 0);
}

// The coverage word trunc(cov kCoverageFull) of single lanes at and around
// its steps, where a variant's estimated root cannot decide and the rounded
// one must, and just outside the margin it keeps, against the reference.
TEST(Exact, CoverageAtItsStepsMatchesTheRules) {
  Rng rng = {0x3C6EF372FE94F82Bull};
  const auto word = [](double cov) { return (int64_t)(cov * (double)kCoverageFull); };
  int bad = 0;
  for (double radius : {1.5, 2.0, 6.0, 6.3, 20.0, 127.75, 3999.5}) {
    std::vector<double> dist;
    // Steps of the word (c / 2^20 from the rim), the coverage's cap at one
    // pixel inside, and offsets of the argument's margin (2^-16 steps).
    for (double c : {0.0, 1.0, 2.0, 3.0, 524288.0, 1048574.0, 1048575.0, 1048576.0})
      for (double off : {0.0, 0x1p-15, -0x1p-15, 0x1p-14, -0x1p-14, 0x1p-30, -0x1p-30})
        dist.push_back(radius - (c + off) / (double)kCoverageFull);
    for (int i = 0; i < 2000; ++i) dist.push_back(radius * rng.Unit());
    std::vector<double> d1 = {0.0, 0x1p-1000, 0x1p-970, 0x1p-959, radius * radius};
    for (double d : dist)
      for (int ulps = -3; ulps <= 3; ++ulps) {
        const double sq = d * d;
        uint64_t bits;
        memcpy(&bits, &sq, 8);
        bits += ulps;
        double v;
        memcpy(&v, &bits, 8);
        if (v >= 0 && v <= radius * radius) d1.push_back(v);
      }
    for (int variant : AvailableDotVariants())
      for (double v : d1) {
        double got;
        DotVariantCoverage(variant, &v, 1, radius, &got);
        const double want = RimCoverage(radius, sqrt(v));
        if (word(got) != word(want) && bad++ < 5)
          ADD_FAILURE() << DotVariantName(variant) << " radius " << radius << " d1 " << v
                        << ": word " << word(got) << ", rules " << word(want);
      }
  }
  EXPECT_EQ(bad, 0);
}

// Each variant's mask pass keeps exactly the scalar pass's candidates
// (the vector passes test several window cells, or home cells, at once):
// random argument sets, whose lattices have empty cells, edges, jitter and
// dots beyond the image among them.
TEST(Exact, CandidateMasksMatchTheScalarPass) {
  Rng rng = {0x9E3779B97F4A7C15ull};
  int sets = 0;
  for (int i = 0; i < 400; ++i) {
    uint32_t seed;
    const SketchArgs a = RandomArgs(rng, &seed);
    SketchParams p;
    if (!MakeSketchParams(&a, &p) || p.width <= 0 || p.height <= 0 || p.cellCount > 200000)
      continue;
    ++sets;
    const size_t cells = (size_t)p.cellCount;
    std::vector<uint32_t> jitter(cells);
    std::vector<uint64_t> tint(cells);
    std::vector<double> x(cells), y(cells);
    std::vector<int32_t> sample(cells), colStart(LatticeCols(&p) + 1), rowStart(LatticeRows(&p) + 1);
    FillRandomTables(&p, jitter.data(), tint.data());
    PlaceLatticePoints(&p, jitter.data(), x.data(), y.data(), sample.data());
    FillCellPixelRanges(&p, colStart.data(), rowStart.data());
    std::vector<uint64_t> want(cells), got(cells);
    DotVariantMasks(0, &p, x.data(), y.data(), colStart.data(), rowStart.data(), want.data());
    for (int variant : AvailableDotVariants()) {
      DotVariantMasks(variant, &p, x.data(), y.data(), colStart.data(), rowStart.data(),
                      got.data());
      size_t k = 0;
      while (k < cells && got[k] == want[k]) ++k;
      if (k < cells)
        ADD_FAILURE() << Describe(a, seed) << " variant " << DotVariantName(variant) << " cell "
                      << k << ": " << std::hex << got[k] << ", scalar " << want[k];
    }
  }
  EXPECT_GT(sets, 200);
}

// A random rectangle of a w x h image: mostly inside, often on an edge or
// a corner, sometimes one pixel, one row, the whole image or empty.
SketchRegion RandomRegion(Rng& r, int32_t w, int32_t h) {
  SketchRegion g;
  const int kind = r.Below(10);
  if (kind == 0) return {0, 0, w, h};
  if (kind == 1) {
    g.x = r.Below(w + 1);
    g.y = r.Below(h + 1);
    return {g.x, g.y, 0, r.Below(h - g.y + 1)};
  }
  g.width = kind == 2 ? 1 : 1 + r.Below(w);
  g.height = kind == 3 ? 1 : 1 + r.Below(h);
  g.x = r.OneIn(4) ? 0 : r.OneIn(3) ? w - g.width : r.Below(w - g.width + 1);
  g.y = r.OneIn(4) ? 0 : r.OneIn(3) ? h - g.height : r.Below(h - g.height + 1);
  return g;
}

// A region's bytes are that rectangle of the whole render: random argument
// sets (point sampling near the edges takes colours from outside the
// rectangle, large dots reach across it), random rectangles, every variant,
// 1, 2 and 8 threads, pixels stored B, G, R, A or (on the image with R and
// B swapped, the result swapped back) R, G, B, A. The source stays
// untouched.
TEST(Exact, RegionEqualsTheCropOfTheWholeRender) {
  const auto swapRB = [](uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
  };
  Rng r = {0xA0761D6478BD642Full};
  int bad = 0, regions = 0;
  for (int i = 0; i < 500 && bad < 10; ++i) {
    uint32_t seed;
    SketchArgs a = RandomArgs(r, &seed);
    SketchParams p;
    if (!MakeSketchParams(&a, &p) || p.width <= 0 || p.height <= 0) continue;
    std::vector<uint32_t> whole = Picture(a, seed);
    // The source in either order, and a copy of each to check it is only read.
    std::vector<uint32_t> source[2] = {whole, whole};
    for (uint32_t& v : source[kPixelsRGBA]) v = swapRB(v);
    const std::vector<uint32_t> kept[2] = {source[0], source[1]};
    a.pixels = whole.data();
    SetThreadCount(8);
    SetWorkPerThread(1);
    ForceDotVariant(0);
    if (SketchImage(&a, nullptr) != kSketchDone) continue;
    for (int variant : AvailableDotVariants()) {
      for (int threads : {1, 2, 8}) {
        ForceDotVariant(variant);
        SetThreadCount(threads);
        const SketchRegion g = RandomRegion(r, p.width, p.height);
        const PixelOrder order = r.OneIn(2) ? kPixelsRGBA : kPixelsBGRA;
        a.pixels = source[order].data();
        std::vector<uint32_t> got((size_t)g.width * g.height + 1, 0xA5A5A5A5);
        const SketchResult result = SketchImageRegion(&a, &g, got.data(), nullptr, order);
        ++regions;
        size_t at = 0;
        for (; result == kSketchDone && at < got.size() - 1; ++at) {
          const uint32_t v = order == kPixelsRGBA ? swapRB(got[at]) : got[at];
          if (v != whole[(size_t)(g.y + at / g.width) * p.width + g.x + at % g.width]) break;
        }
        if (result != kSketchDone || at < got.size() - 1 || got.back() != 0xA5A5A5A5 ||
            source[order] != kept[order]) {
          ADD_FAILURE() << Describe(a, seed) << " variant " << DotVariantName(variant)
                        << " threads " << threads << (order == kPixelsRGBA ? " RGBA" : " BGRA")
                        << " region " << g.x << "," << g.y << " "
                        << g.width << "x" << g.height << ": first differing pixel (" 
                        << (g.width ? g.x + (int64_t)at % g.width : 0) << ", "
                        << (g.width ? g.y + (int64_t)at / g.width : 0) << ")";
          ++bad;
        }
      }
    }
  }
  ForceDotVariant(-1);
  SetWorkPerThread(0);
  SetThreadCount(0);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(regions, 1000);
}

// A host may hand over an image at any byte address. At offsets 1, 2 and 3
// from a word boundary, every variant at 1 and 8 threads, in both pixel
// orders, gives the aligned render's bytes and writes no byte around the
// image, in place and as a whole-image region written to an unaligned
// buffer. In the sanitizer build any unaligned word access aborts the test.
TEST(Exact, ImageAtAnyByteAddress) {
  Rng r = {0x9E3779B97F4A7C15ull};
  SetWorkPerThread(1);
  int bad = 0;
  for (int i = 0; i < 40 && bad < 10; ++i) {
    uint32_t seed;
    SketchArgs a = RandomArgs(r, &seed);
    if (i % 8 == 3) a.dotSize = 9000;  // the vector kernels' pixel-by-pixel colours
    const PixelOrder order = i % 2 ? kPixelsRGBA : kPixelsBGRA;
    const std::vector<uint32_t> source = Picture(a, seed);
    const size_t bytes = (source.size() - 1) * 4;  // not the guard word
    std::vector<uint32_t> want = source;
    a.pixels = want.data();
    SetThreadCount(1);
    ForceDotVariant(-1);
    const SketchResult wantResult = SketchImage(&a, nullptr, order);
    SketchParams p;
    const bool region = wantResult == kSketchDone && MakeSketchParams(&a, &p);
    for (int offset = 1; offset < 4; ++offset)
      for (int variant : AvailableDotVariants())
        for (int threads : {1, 8})
          for (bool inRegion : {false, true}) {
            if (inRegion && !region) continue;
            // Source and output each at the offset, with guard bytes around.
            std::vector<unsigned char> in(bytes + 8, 0xA5), out(bytes + 8, 0xA5);
            memcpy(in.data() + offset, source.data(), bytes);
            a.pixels = in.data() + offset;
            SetThreadCount(threads);
            ForceDotVariant(variant);
            SketchResult result;
            if (inRegion) {
              const SketchRegion whole = {0, 0, p.width, p.height};
              result = SketchImageRegion(&a, &whole, out.data() + offset, nullptr, order);
            } else {
              result = SketchImage(&a, nullptr, order);
              out.swap(in);
            }
            ForceDotVariant(-1);
            bool guards = true;
            for (size_t k = 0; k < out.size(); ++k)
              if (k < (size_t)offset || k >= bytes + offset) guards &= out[k] == 0xA5;
            if (result != wantResult || !guards ||
                memcmp(out.data() + offset, want.data(), bytes) != 0) {
              ADD_FAILURE() << Describe(a, seed) << " offset " << offset << " variant "
                            << DotVariantName(variant) << " threads " << threads
                            << (order == kPixelsRGBA ? " RGBA" : " BGRA")
                            << (inRegion ? " region" : " in place")
                            << (guards ? "" : ": a byte around the image was written");
              ++bad;
            }
          }
  }
  SetThreadCount(0);
  SetWorkPerThread(0);
}

// A rectangle that does not lie inside the image, or arguments SketchImage
// refuses, fail with the output untouched.
TEST(Exact, RegionOutsideTheImageFails) {
  std::vector<uint32_t> img(40 * 30, 0xFF336699u);
  SketchArgs a = {};
  a.pixels = img.data();
  a.width = 40;
  a.height = 30;
  a.dotSize = 6;
  a.spacing = 80;
  a.blendMode = 1;
  const SketchRegion bad[] = {{-1, 0, 5, 5},  {0, -1, 5, 5},        {36, 0, 5, 5},
                              {0, 26, 5, 5},  {0, 0, -1, 5},        {0, 0, 5, -1},
                              {0, 0, 41, 30}, {INT32_MAX, 0, 1, 1}, {1, 1, INT32_MAX, 1}};
  for (const SketchRegion& g : bad) {
    std::vector<uint32_t> out(64, 7u);
    EXPECT_EQ(SketchImageRegion(&a, &g, out.data(), nullptr), kSketchFailed)
        << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 7u; }));
  }
  const SketchRegion fine = {35, 25, 5, 5};
  std::vector<uint32_t> out(25, 7u);
  EXPECT_EQ(SketchImageRegion(&a, &fine, out.data(), nullptr), kSketchDone);
  a.width = -1;
  out.assign(25, 7u);
  EXPECT_EQ(SketchImageRegion(&a, &fine, out.data(), nullptr), kSketchFailed);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 7u; }));
}

// The memory of a call beyond the image: per-cell tables only, exactly the
// README's formula (Memory per call), so their total stays a small multiple
// of the cell count however large the image.
TEST(Exact, WorkMemoryIsPerCell) {
  struct Heap {
    size_t total = 0;
    static void* Alloc(size_t n, void* ctx) {
      ((Heap*)ctx)->total += n;
      return malloc(n);
    }
    static void Release(void* b, void*) { free(b); }
  } heap;
  std::vector<uint32_t> img(640 * 480);
  SketchArgs a = {};
  a.pixels = img.data();
  a.width = 640;
  a.height = 480;
  a.dotSize = 12;
  a.spacing = 70;
  a.blendMode = 1;
  SketchAllocator alloc = {Heap::Alloc, Heap::Release, &heap};
  ASSERT_EQ(SketchImage(&a, &alloc), kSketchDone);
  SketchParams p;
  MakeSketchParams(&a, &p);
  const size_t cols = (size_t)LatticeCols(&p), rows = (size_t)LatticeRows(&p);
  EXPECT_EQ(heap.total, 52 * (size_t)p.cellCount + 12 + 4 * (cols + rows + 2));
  EXPECT_LT(heap.total, img.size() * 4 / 2);
}

// The process's kernel choice: the widest variant the CPU runs when
// VELMORA_KERNEL is unset. CTest also runs this with a narrower name and
// with unknown ones, and says in VELMORA_KERNEL_EXPECT what must be chosen
// ("widest", or a variant's name).
TEST(KernelChoice, FollowsVelmoraKernel) {
  const char* expect = getenv("VELMORA_KERNEL_EXPECT");
  const char* kernel = getenv("VELMORA_KERNEL");
  if (!expect && kernel && *kernel) GTEST_SKIP() << "VELMORA_KERNEL set by hand";
  if (!expect) expect = "widest";
  const std::vector<int> available = AvailableDotVariants();
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available.front(), 0);
  EXPECT_STREQ(DotVariantName(0), "scalar");
  const char* want = strcmp(expect, "widest") == 0 ? DotVariantName(available.back()) : expect;
  EXPECT_STREQ(DotVariantName(ChosenDotVariant()), want);
}

}  // namespace
