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

static inline uint32_t NextDraw(DotRandom* r) {
  r->state = r->state * 214013u + 2531011u;
  return (r->state >> 16) & 0x7FFF;
}

// jitterBits[k] = y field << 12 | x field; tintBits[k] = blue << 24 |
// green << 12 | red. Five draws per cell in cell order, low 12 bits each.
void FillRandomTables(const SketchParams* params, uint32_t* jitterBits, uint64_t* tintBits);

}  // namespace velmora

#endif
