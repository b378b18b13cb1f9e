// Per-cell random bits: 24 that displace a cell's point, 36 that tint its dot.
#ifndef VELMORA_RANDOM_TABLES_H
#define VELMORA_RANDOM_TABLES_H

#include <stdint.h>

#include "sketch_params.h"

namespace velmora {

// 32-bit linear congruential generator with 15-bit output.
struct DotRandom {
  uint32_t state;
};

// state = seed^3 * 654321, wrapping.
static inline DotRandom SeedDotRandom(int32_t seed) {
  uint32_t s = (uint32_t)seed;
  DotRandom r = {s * s * s * 654321u};
  return r;
}

// The generator's step s -> mul s + add (mod 2^32), or n of them composed.
struct DrawSteps {
  uint32_t mul, add;
};
constexpr DrawSteps kDrawStep = {214013u, 2531011u};

static inline uint32_t NextDraw(DotRandom* r) {
  r->state = r->state * kDrawStep.mul + kDrawStep.add;
  return (r->state >> 16) & 0x7FFF;
}

// The step taken n times, in O(log n).
static constexpr DrawSteps StepsOf(uint64_t n) {
  uint32_t mul = kDrawStep.mul, add = kDrawStep.add;
  DrawSteps acc = {1u, 0u};
  while (n) {
    if (n & 1) acc = {acc.mul * mul, acc.add * mul + add};
    add = (mul + 1u) * add;
    mul *= mul;
    n >>= 1;
  }
  return acc;
}

// The state after n more draws.
static inline DotRandom SkipDraws(DotRandom r, uint64_t n) {
  const DrawSteps d = StepsOf(n);
  r.state = d.mul * r.state + d.add;
  return r;
}

// jitterBits[k] = y field << 12 | x field; tintBits[k] = blue << 24 |
// green << 12 | red, for the cells of lattice rows first .. last - 1 (one
// parallel chunk). Five draws per cell in cell order, low 12 bits each:
// the chunk skips ahead to its own first draw, so every cell gets exactly
// the draws of the sequential order.
void FillRandomRows(const SketchParams* params, int32_t first, int32_t last, uint32_t* jitterBits,
                    uint64_t* tintBits);

// Cells first .. first+count-1 from the generator's current state.
void FillRandomRow(DotRandom* rng, int32_t first, int32_t count, uint32_t* jitterBits,
                   uint64_t* tintBits);

}  // namespace velmora

#endif
