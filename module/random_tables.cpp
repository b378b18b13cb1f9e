#include "random_tables.h"

namespace velmora {

void FillRandomTables(const SketchParams* params, uint32_t* jitterBits, uint64_t* tintBits) {
  // Sequential by design: the draw order fixes which bits each cell gets.
  DotRandom rng = SeedDotRandom(params->seed);
  const int32_t n = params->cellCount;
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t r1 = NextDraw(&rng) & 0xFFF;
    const uint32_t r2 = NextDraw(&rng) & 0xFFF;
    const uint64_t r3 = NextDraw(&rng) & 0xFFF;
    const uint64_t r4 = NextDraw(&rng) & 0xFFF;
    const uint64_t r5 = NextDraw(&rng) & 0xFFF;
    jitterBits[k] = (r1 << 12) | r2;
    tintBits[k] = (r5 << 24) | (r3 << 12) | r4;
  }
}

}  // namespace velmora
