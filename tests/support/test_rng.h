// xorshift64: the same test inputs on every machine, for the tests that
// draw random arguments and values.
#ifndef VELMORA_TEST_RNG_H
#define VELMORA_TEST_RNG_H

#include <stdint.h>

struct TestRng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double Unit() { return (double)(Next() >> 11) * 0x1p-53; }
  int Below(int n) { return (int)(Next() % (uint64_t)n); }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  bool OneIn(int n) { return Below(n) == 0; }
};

#endif
