// Random argument sets for the tests that compare the fast core with the
// reference (the exact test, the 32-bit emulated image): the same sets on
// every machine, from the shared xorshift generator.
#ifndef VELMORA_RANDOM_ARGS_H
#define VELMORA_RANDOM_ARGS_H

#include <stdint.h>

#include "test_rng.h"
#include "velmora.h"

// No <limits>: the emulated image is built without a C++ library.
constexpr double kRandomArgsNaN = __builtin_nan("");
constexpr double kRandomArgsInf = __builtin_inf();

// Mostly realistic values, with a steady share of edges: tiny images, dots
// larger than the image, jitter 0, huge, negative, NaN or infinite, every
// blend mode, backColor beyond 24 bits, extreme lighting.
static inline velmora::SketchArgs RandomArgs(TestRng& r, uint32_t* imageSeed) {
  velmora::SketchArgs a = {};
  const int sizeKind = r.Below(10);
  if (sizeKind == 0) {
    a.width = r.Below(4);
    a.height = r.Below(4);
  } else if (sizeKind < 8) {
    a.width = 1 + r.Below(96);
    a.height = 1 + r.Below(72);
  } else {
    a.width = 100 + r.Below(220);
    a.height = 80 + r.Below(160);
  }
  if (r.OneIn(8)) a.width += 0.75;  // fractions truncate
  const int dotKind = r.Below(12);
  // Kind 2: radii of 4000 and more, where the colour work goes pixel by pixel.
  a.dotSize = dotKind == 0   ? r.Range(-5, 3)
              : dotKind == 1 ? r.Range(60, 600)
              : dotKind == 2 ? r.Range(8000, 30000)
                             : r.Range(3, 40);
  const double jitters[] = {0, 0, -50, 250, 1e6, -1e9, kRandomArgsNaN, kRandomArgsInf, -kRandomArgsInf, 1e300};
  a.jitter = r.OneIn(3) ? jitters[r.Below(10)] : r.Range(0, 120);
  a.spacing = r.OneIn(8) ? (r.OneIn(2) ? kRandomArgsNaN : r.Range(0, 200)) : r.Range(45, 105);
  a.colorJitter = r.OneIn(10) ? r.Range(-3e9, 3e9) : r.Range(-80, 300);
  a.blendMode = r.Below(6) - 1;
  a.backColor = r.OneIn(4) ? (double)(int32_t)(uint32_t)r.Next() : (double)(r.Next() & 0xFFFFFF);
  a.shading = r.OneIn(3) ? r.Below(3) : 1;
  const double lights[] = {-10, 0, 250, 1e6, kRandomArgsInf, kRandomArgsNaN};
  a.ambient = r.OneIn(6) ? lights[r.Below(6)] : r.Range(0, 100);
  a.diffuse = r.OneIn(6) ? lights[r.Below(6)] : r.Range(0, 100);
  a.specular = r.OneIn(6) ? lights[r.Below(6)] : r.Range(0, 100);
  const double shine[] = {0, 1, 0.5, 1000, 1e300, kRandomArgsInf, kRandomArgsNaN, -3};
  a.shininess = r.OneIn(4) ? shine[r.Below(8)] : (r.OneIn(2) ? r.Below(40) : r.Range(0, 40));
  a.seed = r.OneIn(10) ? r.Range(-3e9, 3e9) : (double)r.Below(100000) - 50000;
  a.centerSampling = r.Below(2);
  *imageSeed = (uint32_t)r.Next();
  return a;
}

#endif
