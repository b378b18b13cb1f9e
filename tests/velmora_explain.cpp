// velmora-explain: one pixel's story by the reference rendering, and what
// each kernel variant this processor runs makes of it, so that a wrong
// byte reported by a test on any platform can be read from the log.
//
//   velmora-explain X Y SET
//
// SET is a case name from the golden table, or an argument set as the
// table writes it without name and hash (width height imageSeed dotSize
// jitter spacing colorJitter blendMode backColor shading ambient diffuse
// specular shininess seed center), as one argument or sixteen; a failing
// exact test prints the whole command. The source picture is the tests'
// deterministic image for imageSeed. Exit status 1 when a variant's pixel
// differs from the reference's.
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dot_variants.h"
#include "golden_cases.h"
#include "parallel_rows.h"
#include "reference_sketch.h"
#include "sketch_params.h"
#include "test_image.h"

using namespace velmora;

namespace {

std::string Bgra(uint32_t px) {
  char text[12];
  FormatBGRA(px, text);
  return text;
}

// Levels times 2048 as levels with their fractions.
void PrintLevels(const char* what, const int32_t c[3]) {
  printf("  %-22s R %.4f  G %.4f  B %.4f  (levels x 2048: %d %d %d)\n", what, c[0] / 2048.0,
         c[1] / 2048.0, c[2] / 2048.0, c[0], c[1], c[2]);
}

void PrintPoint(const char* what, const ReferencePoint& r, const SketchParams& p) {
  const int32_t cols = 2 * p.halfCols + 1;
  printf("%s: cell %d (column %d, row %d)%s\n", what, r.cell, r.cell % cols, r.cell / cols,
         r.initial ? ", the initial record: no nearer point in the window" : "");
  printf("  point                  (%.17g, %.17g)\n", r.x, r.y);
  printf("  distance squared       %.17g (distance %.17g)\n", r.distSq, sqrt(r.distSq));
  printf("  colour sampled at      (%d, %d): BGRA %s\n", r.sample % p.width, r.sample / p.width,
         Bgra(r.source).c_str());
  printf("  tint fields            %" PRIu64 " %" PRIu64 " %" PRIu64 " (2047 = none)\n",
         r.tint & 0xFFF, (r.tint >> 12) & 0xFFF, r.tint >> 24);
  PrintLevels("dot colour", r.colour);
}

bool ParseSet(int argc, char** argv, GoldenCase* c) {
  std::string text = "set";
  for (int i = 0; i < argc; ++i) text += std::string(" ") + argv[i];
  if (ParseGoldenLine(text.c_str(), c)) return true;
  if (argc != 1) return false;
  for (const GoldenCase& g : ReadGoldenCases(VELMORA_GOLDEN_FILE))
    if (g.name == argv[0]) {
      *c = g;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  GoldenCase c;
  if (argc < 4 || !ParseSet(argc - 3, argv + 3, &c)) {
    fprintf(stderr,
            "usage: velmora-explain X Y SET\n"
            "  SET: a case name of the golden table, or its sixteen numbers (width height\n"
            "  imageSeed dotSize jitter spacing colorJitter blendMode backColor shading\n"
            "  ambient diffuse specular shininess seed center)\n");
    return 2;
  }
  const int32_t x = atoi(argv[1]), y = atoi(argv[2]);
  SketchArgs a = c.args;
  SketchParams p;
  if (!MakeSketchParams(&a, &p) || x < 0 || y < 0 || x >= p.width || y >= p.height) {
    fprintf(stderr, "velmora-explain: no pixel (%d, %d) in a %dx%d render\n", x, y,
            p.width, p.height);
    return 2;
  }
  std::vector<uint32_t> source((size_t)p.width * p.height);
  MakeTestImage(source.data(), p.width, p.height, c.imageSeed);
  a.pixels = source.data();
  ReferencePixelTrace t;
  ExplainReferencePixel(&a, x, y, &t);

  printf("set %s\n", GoldenArgsText(c.args, c.imageSeed).c_str());
  printf("image %dx%d, radius %.17g, pitch %.17g, lattice %dx%d cells, blend mode %d, "
         "shading %d\n",
         p.width, p.height, p.radius, p.pitch, 2 * p.halfCols + 1, 2 * p.halfRows + 1,
         p.blendMode, p.shading);
  printf("pixel (%d, %d): source BGRA %s, home cell column %d row %d\n", x, y,
         Bgra(t.input).c_str(), t.homeCol, t.homeRow);
  PrintPoint("nearest", t.nearest, p);
  PrintPoint("second", t.second, p);
  if (!t.found) {
    printf("no point in the window: background, coverage 0\n");
  } else if (!t.inside) {
    printf("outside the dot: distance %.17g > radius %.17g, coverage 0\n", t.dist, t.radius);
  } else {
    printf("inside the dot: distance %.17g, radius %.17g, coverage %.17g (word %u of 2^20)\n",
           t.dist, t.radius, t.coverage, t.cover);
    if (t.second.distSq <= t.radius * t.radius)
      printf("both dots reach the pixel: points %.17g apart, projections %.17g and %.17g\n",
             t.length, t.p1, t.p2);
    if (t.boundary)
      printf("on their boundary: the nearest dot's weight %.17g\n", t.weight);
    PrintLevels("colour after boundary", t.blended);
    if (t.shaded) {
      printf("  shading                elevation %.17g, lightness %.17g, highlight %.17g\n",
             t.elevation, t.lightness, t.highlight);
      PrintLevels("colour after shading", t.lit);
    }
  }
  printf("dot layer: colour 0x%06x, coverage word %u\n", t.stroke, t.cover);
  printf("reference output: BGRA %s\n", Bgra(t.output).c_str());

  // The whole reference render must agree with the trace, and then every
  // variant with both, at one thread and at eight.
  std::vector<uint32_t> want = source;
  a.pixels = want.data();
  ReferenceSketch(&a);
  const size_t at = (size_t)y * p.width + x;
  int bad = 0;
  if (want[at] != t.output) {
    printf("the whole reference render gives BGRA %s: the trace is wrong\n",
           Bgra(want[at]).c_str());
    ++bad;
  }
  for (int variant = 0; variant < DotVariantCount(); ++variant) {
    if (!DotVariantSupported(variant)) continue;
    for (int threads : {1, 8}) {
      std::vector<uint32_t> got = source;
      a.pixels = got.data();
      SetThreadCount(threads);
      ForceDotVariant(variant);
      SketchImage(&a, nullptr);
      ForceDotVariant(-1);
      const bool same = got[at] == want[at];
      size_t other = 0;
      while (other < got.size() && got[other] == want[other]) ++other;
      printf("%-7s %d thread%s: BGRA %s  %s", DotVariantName(variant), threads,
             threads > 1 ? "s" : " ", Bgra(got[at]).c_str(), same ? "same" : "DIFFERS");
      if (other < got.size())
        printf(" (first differing pixel of the image: %d, %d)", (int)(other % p.width),
               (int)(other / p.width));
      printf("\n");
      bad += same ? 0 : 1;
    }
  }
  return bad ? 1 : 0;
}
