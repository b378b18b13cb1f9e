#include "random_tables.h"

#include "lattice.h"

namespace velmora {

void FillRandomRows(const SketchParams* params, int32_t first, int32_t last, uint32_t* jitterBits,
                    uint64_t* tintBits) {
  const int32_t cols = LatticeCols(params);
  DotRandom rng = SkipDraws(SeedDotRandom(params->seed), (uint64_t)first * (uint64_t)cols * 5u);
  for (int32_t row = first; row < last; ++row) FillRandomRow(&rng, row * cols, cols, jitterBits, tintBits);
}

void FillRandomRow(DotRandom* rng, int32_t first, int32_t count, uint32_t* jitterBits,
                   uint64_t* tintBits) {
  // Each of a cell's five states straight from the cell's first state, so
  // that the draws do not wait on one another: one step is a dependent
  // multiply and add, and a cell's five in a chain held the pass up.
  constexpr DrawSteps k1 = StepsOf(1), k2 = StepsOf(2), k3 = StepsOf(3), k4 = StepsOf(4),
                      k5 = StepsOf(5);
  uint32_t s = rng->state;
  for (int32_t k = first; k < first + count; ++k) {
    const uint32_t r1 = ((s * k1.mul + k1.add) >> 16) & 0xFFF;
    const uint32_t r2 = ((s * k2.mul + k2.add) >> 16) & 0xFFF;
    const uint64_t r3 = ((s * k3.mul + k3.add) >> 16) & 0xFFF;
    const uint64_t r4 = ((s * k4.mul + k4.add) >> 16) & 0xFFF;
    s = s * k5.mul + k5.add;
    const uint64_t r5 = (s >> 16) & 0xFFF;
    jitterBits[k] = (r1 << 12) | r2;
    tintBits[k] = (r5 << 24) | (r3 << 12) | r4;
  }
  rng->state = s;
}

}  // namespace velmora
