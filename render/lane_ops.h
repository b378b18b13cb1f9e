// The lane types of the vector kernels (GCC vector extensions) and the
// contract of a variant's traits. The generic lane code (the stage headers:
// pow_lanes.h, shade_lanes.h, coverage_lanes.h, color_lanes.h,
// search_lanes.h, run_lanes.h, mask_lanes.h) is written once over a traits
// type T: T::kLanes doubles per vector, T's vector types, and capabilities
// that choose between generic code and a primitive only some instruction
// sets have (comments write W for T::kLanes). Every lane performs exactly
// the double operations of the scalar rules, in the same order and without
// contraction, so all variants give the same bytes.
//
// A variant's traits row and its primitives live in one header per target
// (lanes_x86.h): overloads on its vector types of SqrtLanes,
// RootEstimateLanes, LaneBits, AnyLanes, LookupLanes, LoadPixelLanes and
// StorePixelLanes, and of the primitives its capabilities promise
// (kNearRoot: RootNearLanes, RoundNearestLanes; kNarrowShade: the float
// reciprocal root and Newton step, JoinRows, FirstRow, SecondRow,
// ZeroLaneBits, MaskOfBits; kPermute2: PickPairLanes).
//
// Included by the vector kernel files only (render/dot_kernel.cpp), each
// compiled for its own instruction set; everything here has internal
// linkage, so no inline function compiled for a wide target can be picked
// up by other code.
#ifndef VELMORA_LANE_OPS_H
#define VELMORA_LANE_OPS_H

#include <stdint.h>

namespace velmora {
namespace {

// N doubles per vector, with masks, int32 and uint32 vectors of as many
// lanes, and the single-precision vectors of twice as many lanes (F, FI,
// FU: two rows' lanes in one vector).
template <int N>
struct Lanes {
  typedef double D __attribute__((vector_size(8 * N)));
  typedef int64_t M __attribute__((vector_size(8 * N)));  // lane masks, 0 or -1
  typedef int32_t I __attribute__((vector_size(4 * N)));
  typedef uint32_t U __attribute__((vector_size(4 * N)));
  typedef float F __attribute__((vector_size(8 * N)));
  typedef int32_t FI __attribute__((vector_size(8 * N)));
  typedef uint32_t FU __attribute__((vector_size(8 * N)));
};

// No variant's root estimate (T::kRootError) is worse than this: the
// highlight's bounds are sized for it.
constexpr double kMaxRootEstimateError = 0x1p-27;

// Double to int32 toward zero, lane by lane (cvttpd2dq: the same result as
// the scalar conversion, 0x80000000 where the value is out of range).
template <class T>
static inline typename T::I TruncLanes(typename T::D v) {
  return __builtin_convertvector(v, typename T::I);
}

}  // namespace
}  // namespace velmora

// x86, or WebAssembly through emscripten's translation of the SSE2
// intrinsics (its sse2 row).
#if defined(__x86_64__) || defined(__i386__) || (defined(__EMSCRIPTEN__) && defined(__SSE2__))
#include "lanes_x86.h"
#else
#error "no lane primitives for this processor: a vector variant needs its traits and primitives"
#endif

#endif
