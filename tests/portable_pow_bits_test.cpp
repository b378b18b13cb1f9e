// PortablePow's exact bits, pinned: the shading's bytes on every platform
// rest on them, so the table runs in every leg (Linux, 64-bit Arm under an
// emulator, Windows under Wine). The comparison with the C library allows
// the last bit, which hides a change deep in a series (a late term's sign
// moves only about one result in a few hundred); a hash of many results
// does not. VELMORA_POW_PRINT=1 prints the table's values anew.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "portable_pow.h"
#include "portable_pow_core.h"
#include "test_rng.h"

using velmora::PortablePow;

namespace {

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}

TEST(PortablePow, PinnedBits) {
  const bool print = getenv("VELMORA_POW_PRINT") != nullptr;
  // A few readable pairs: shading's typical bases and exponents, bases near
  // 1 and 0, results near underflow and subnormal.
  const struct {
    double x, y;
    uint64_t bits;
  } pairs[] = {
      {0.5, 10, 0x3f50000000000000ull},
      {0.75, 20, 0x3f69fa8372200000ull},
      {0.9, 1000, 0x366fee7413dac341ull},
      {0.3, 37.25, 0x3be3abe457ae2c82ull},
      {0.999999, 400, 0x3feffcb94e78c881ull},
      {0x1.fffffffffffffp-1, 1e6, 0x3feffffffff0bdc0ull},
      {0.123456789, 2.5, 0x3f75ef7c70bc1959ull},
      {0.6180339887498949, 33.3, 0x3e7d7b4bf4caa9e5ull},
      {1e-300, 0.25, 0x305cf2b1970e7258ull},
      {0.01, 150, 0x01a56e1fc2f8f36cull},
      {0.5, 1074.5, 0x0000000000000001ull},
      {0x1p-1074, 0.001, 0x3fde666733f452daull},
      {0.7, 2000, 0x00001ce9c4ca6bddull},
      {0.2, 0.1, 0x3feb3e2d38a030b1ull},
      {0.95, 7, 0x3fe658c775099756ull},
      {0.4, 1e-5, 0x3fefffecc8b9607full},
  };
  for (const auto& c : pairs) {
    const double got = PortablePow(c.x, c.y);
    if (print) printf("      {%a, %a, 0x%016llxull},\n", c.x, c.y, (unsigned long long)Bits(got));
    else EXPECT_EQ(Bits(got), c.bits) << c.x << " ^ " << c.y << " = " << got;
  }
  // Many pairs of every kind, one hash of their bits (FNV-1a 64).
  TestRng rng = {0x6A09E667F3BCC909ull};
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < (1 << 20); ++i) {
    double x, y;
    switch (i % 5) {
      case 0:  // a shading elevation and a typical shininess
        x = sqrt(rng.Unit());
        y = floor(rng.Unit() * 400) / (rng.Next() % 3 ? 1 : 10);
        break;
      case 1:
        x = rng.Unit();
        y = rng.Unit() * 64;
        break;
      case 2:  // large exponents, results down to subnormal and zero
        x = rng.Unit();
        y = rng.Unit() * 4000;
        break;
      case 3: {  // y log x halfway between steps of ln2 / 128: the exp series' widest
        const int n = 1 + rng.Below(8);  // x = 2^-n
        x = ldexp(1.0, -n);
        y = (floor(rng.Unit() * 137000) + 0.5) / (128.0 * n);
        break;
      }
      default: {  // any double in 0..1, bit pattern uniform
        const uint64_t b = rng.Next() & 0x3FEFFFFFFFFFFFFFull;
        memcpy(&x, &b, 8);
        y = rng.Unit() * 8;
      }
    }
    hash = (hash ^ Bits(PortablePow(x, y))) * 0x100000001b3ull;
  }
  if (print) printf("hash 0x%016llxull\n", (unsigned long long)hash);
  else EXPECT_EQ(hash, 0xd1fa77b3f5170c24ull) << std::hex << hash;
}

// The two series before the final rounding, as double-doubles, over every
// table entry: the deepest terms move a rounded result only in one case in
// a million, but their low parts always.
TEST(PortablePow, SeriesBitsPinned) {
  using namespace velmora;
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&](double v) { hash = (hash ^ Bits(v)) * 0x100000001b3ull; };
  for (int i = 0; i < 128; ++i)
    for (int f = 0; f < 64; ++f) {
      // A mantissa inside entry i's interval, and an exponent.
      const double m = 1.0 + (i + (f + 0.5) / 64) / 128;
      const PowDD<double> l = PowLogCore<double>(m, f - 32.0, kLogTable[i].invc,
                                                 kLogTable[i].logcHi, kLogTable[i].logcLo);
      mix(l.hi);
      mix(l.lo);
      // An exponent whose remainder after the steps of ln2 / 128 sweeps
      // the whole range.
      const double th = ((f - 32) * 128 + i + (f + 0.5) / 64 - 0.5) * 0x1.62e42fefa39efp-8;
      const double kd = PowRoundIndex(th);
      const int j = (int)((int64_t)kd & 127);
      const PowDD<double> e = PowExpCore<double>(th, th * 0x1p-60, kd, kExp2Table[j].hi,
                                                 kExp2Table[j].lo);
      mix(e.hi);
      mix(e.lo);
    }
  if (getenv("VELMORA_POW_PRINT")) printf("series hash 0x%016llxull\n", (unsigned long long)hash);
  else EXPECT_EQ(hash, 0xb4d74d92aecb94d5ull) << std::hex << hash;
}

}  // namespace
