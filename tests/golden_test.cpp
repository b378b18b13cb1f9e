// Pinned renders: each argument set must give exactly the recorded bytes,
// at every thread count. VELMORA_WRITE_GOLDEN=FILE writes the table anew.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "golden_cases.h"
#include "parallel_rows.h"
#include "test_image.h"

namespace {

// Fills a buffer with the seeded test image, renders the case into it in place with the given
// thread count, and returns the hash of the w*h rendered pixels.
uint64_t Render(const GoldenCase& c, int threads) {
  const int w = c.args.width > 0 ? (int)c.args.width : 0;
  const int h = c.args.height > 0 ? (int)c.args.height : 0;
  // The extra element keeps the buffer nonempty when width or height is zero; it is not hashed.
  std::vector<uint32_t> img((size_t)w * h + 1);
  MakeTestImage(img.data(), w, h, c.imageSeed);
  velmora::SketchArgs a = c.args;
  a.pixels = img.data();
  // Even these small images are spread over the threads.
  velmora::SetThreadCount(threads);
  velmora::SetWorkPerThread(1);
  // EXPECT rather than ASSERT, so a failed render still yields a hash to compare.
  EXPECT_EQ(velmora::SketchImage(&a, nullptr), velmora::kSketchDone) << c.name;
  return HashPixels(img.data(), (size_t)w * h);
}

TEST(Golden, EveryCaseMatchesAtEveryThreadCount) {
  const std::vector<GoldenCase> cases = ReadGoldenCases(VELMORA_GOLDEN_FILE);
  // Guards against an empty or truncated case table passing vacuously.
  ASSERT_GT(cases.size(), 20u);
  const char* out = getenv("VELMORA_WRITE_GOLDEN");
  FILE* f = out ? fopen(out, "w") : nullptr;
  if (f) {
    fprintf(f, "# Pinned renders of the deterministic test image (tests/support/test_image.h).\n");
    fprintf(f, "# name width height imageSeed dotSize jitter spacing colorJitter blendMode "
               "backColor shading ambient diffuse specular shininess seed center hash\n");
  }
  for (const GoldenCase& c : cases) {
    // The single-thread render is the reference that the 2- and 8-thread renders must equal.
    const uint64_t one = Render(c, 1);
    EXPECT_EQ(Render(c, 2), one) << c.name;
    EXPECT_EQ(Render(c, 8), one) << c.name;
    // In write mode the case's own line gets the new hash, and no stored hash is checked.
    if (f)
      fprintf(f, "%-60s %016llx\n", c.line.c_str(), (unsigned long long)one);
    else
      EXPECT_EQ(one, c.hash) << c.name << ": got " << std::hex << one;
  }
  if (f) fclose(f);
  // Sets both back to 0 so later tests do not inherit these settings.
  velmora::SetWorkPerThread(0);
  velmora::SetThreadCount(0);
}

}  // namespace
