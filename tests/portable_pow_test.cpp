// PortablePow against the C library's pow over the shading's domain (base
// 0..1, exponent >= 0). The two may differ in the last bit where the C
// library is not correctly rounded; the test allows that, but no more than
// one unit in the last place, and pins the special values.
// VELMORA_POW_CASES=N sets the number of random pairs.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <vector>

#include "portable_pow.h"
#include "dot_variants.h"
#include "test_rng.h"

using velmora::PortablePow;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}

TEST(PortablePow, SpecialValues) {
  struct Case {
    double x, y, want;
  } cases[] = {
      {0, 0, 1},        {kNaN, 0, 1},     {1, kNaN, 1},     {1, kInf, 1},   {0, 2, 0},
      {0, kInf, 0},     {0.5, kInf, 0},   {0.5, 1, 0.5},    {0.25, 0.5, 0.5}, {0.5, 2, 0.25},
      {0.5, 1074, 0x1p-1074},             {0.5, 1075, 0},   {0.5, 1e300, 0},  {1e-300, 0.5, 1e-150},
      {0x1p-1074, 0.5, 0x1p-537},         {0.75, 3, 0.421875}, {4, 0.5, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bits(PortablePow(c.x, c.y)), Bits(c.want)) << c.x << " ^ " << c.y;
  EXPECT_TRUE(PortablePow(0.5, kNaN) != PortablePow(0.5, kNaN));
  EXPECT_TRUE(PortablePow(-0.5, 2) != PortablePow(-0.5, 2));
}

TEST(PortablePow, AgreesWithCLibraryToTheLastBit) {
  const char* env = getenv("VELMORA_POW_CASES");
  const long count = env ? atol(env) : 2000000;
  TestRng rng = {0x2545F4914F6CDD1Dull};
  auto next = [&]() { return rng.Next(); };
  auto unit = [&]() { return rng.Unit(); };
  long differ = 0, beyondOneUlp = 0;
  for (long i = 0; i < count; ++i) {
    double x, y;
    switch (i % 4) {
      case 0:  // a shading elevation and a typical shininess
        x = sqrt(unit());
        y = floor(unit() * 400) / (next() % 3 ? 1 : 10);
        break;
      case 1:
        x = unit();
        y = unit() * 64;
        break;
      case 2:  // large exponents, results down to subnormal and zero
        x = unit();
        y = unit() * 4000;
        break;
      default: {  // any double in 0..1, bit pattern uniform
        uint64_t b = next() & 0x3FEFFFFFFFFFFFFFull;
        memcpy(&x, &b, 8);
        y = unit() * 8;
      }
    }
    const double a = pow(x, y), b = PortablePow(x, y);
    if (Bits(a) != Bits(b)) {
      ++differ;
      const uint64_t d = Bits(a) > Bits(b) ? Bits(a) - Bits(b) : Bits(b) - Bits(a);
      if (d > 1 && ++beyondOneUlp < 5) ADD_FAILURE() << "x=" << x << " y=" << y;
    }
  }
  EXPECT_EQ(beyondOneUlp, 0);
  // The C library rounds wrongly in well under 1% of cases.
  EXPECT_LT(differ, count / 200);
  printf("pow pairs: %ld, differing from the C library in the last bit: %ld\n", count, differ);
}

// Each pixel kernel's vector pow against the scalar function, bit for bit,
// over bases of every kind (zero, subnormal, tiny, typical, just below 1,
// one) and exponents from 0 through huge: the shading's highlight must not
// depend on the CPU.
TEST(PortablePow, EveryKernelVariantMatchesTheScalarFunction) {
  TestRng rng = {0x9E3779B97F4A7C15ull};
  auto next = [&]() { return rng.Next(); };
  auto unit = [&]() { return rng.Unit(); };
  std::vector<double> x;
  for (int i = 0; i < 4000; ++i) {
    uint64_t b = next() & 0x3FEFFFFFFFFFFFFFull;  // any double in 0..1
    double v;
    memcpy(&v, &b, 8);
    x.push_back(v);
    x.push_back(sqrt(unit()));
    x.push_back(1.0 - unit() * 0x1p-40);
  }
  for (double v : {0.0, 0x1p-1074, 0x1p-1030, 0x1p-1022, 1e-300, 0.5, 1.0, 1.5, kNaN})
    x.push_back(v);
  const double ys[] = {0, 1e-300, 0.5, 1, 2, 10, 20, 33.3, 400, 1074, 4000, 1e5, 0x1p900, 1e300,
                       kInf, kNaN, 1 + unit() * 100};
  std::vector<double> want(x.size()), got(x.size());
  for (int v = 1; v < velmora::DotVariantCount(); ++v) {
    if (!velmora::DotVariantSupported(v)) continue;
    for (double y : ys) {
      for (size_t i = 0; i < x.size(); ++i) want[i] = PortablePow(x[i], y);
      velmora::DotVariantPow(v, x.data(), (int32_t)x.size(), y, got.data());
      int shown = 0;
      for (size_t i = 0; i < x.size(); ++i)
        if (Bits(got[i]) != Bits(want[i]) && (want[i] == want[i] || got[i] == got[i]) &&
            shown++ < 3)
          ADD_FAILURE() << velmora::DotVariantName(v) << ": " << x[i] << " ^ " << y << " gave "
                        << got[i] << ", want " << want[i];
    }
  }
}

}  // namespace
