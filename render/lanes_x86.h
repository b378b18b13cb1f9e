// The lane primitives of the x86 vector variants, and their traits rows:
// what each instruction set offers the generic lane code (lane_ops.h and
// the stage headers). Included through lane_ops.h only where x86 is the
// target; each kernel file is compiled for one row's instruction set, and
// only the rows that set allows are defined.
#ifndef VELMORA_LANES_X86_H
#define VELMORA_LANES_X86_H

#include <immintrin.h>
#include <stdint.h>

#include "candidates.h"
#include "lane_ops.h"
#include "pixel.h"

namespace velmora {
namespace {

// 32-bit x86 code has eight vector registers whatever the instruction set
// (64-bit: 16, or 32 with AVX-512): a search of several rows side by side
// would keep its records on the stack there, each step storing and
// reloading them.
#if defined(__i386__)
constexpr bool kEightVectorRegisters = true;
#else
constexpr bool kEightVectorRegisters = false;
#endif

// SSE2: two doubles per vector.
struct TraitsSse2 : Lanes<2> {
  static constexpr int kLanes = 2;
  static constexpr double kRootError = 0x1p-53;  // RootEstimateLanes takes the rounded root
  static constexpr bool kNearRoot = false;     // RootNearLanes: a root without the divider
  static constexpr bool kNarrowShade = false;  // NarrowLevelsLanes: single-precision shading
  static constexpr bool kPermute2 = false;     // PickPairLanes: lanes picked from two registers
  // Rows whose search records fit the registers.
  static constexpr int kSearchRows = kEightVectorRegisters ? 1 : 2;
  static constexpr int kRowGroup = 4;          // rows rendered side by side at most
};

#ifdef __AVX2__
// AVX2: four doubles; gathers, masked loads and stores of pixels.
struct TraitsAvx2 : Lanes<4> {
  static constexpr int kLanes = 4;
  static constexpr double kRootError = 0x1p-53;
  static constexpr bool kNearRoot = false;
  static constexpr bool kNarrowShade = false;
  static constexpr bool kPermute2 = false;
  static constexpr int kSearchRows = kEightVectorRegisters ? 1 : 2;
  static constexpr int kRowGroup = 8;
};
#endif

#ifdef __AVX512F__
// AVX-512: eight doubles in 32 registers; the 14-bit reciprocal root,
// mask registers, two-register permutes, sixteen floats per vector.
struct TraitsAvx512 : Lanes<8> {
  static constexpr int kLanes = 8;
  static constexpr double kRootError = 0x1p-27;  // the Newton step from the reciprocal root
  static constexpr bool kNearRoot = true;
  static constexpr bool kNarrowShade = true;
  static constexpr bool kPermute2 = true;
  static constexpr int kSearchRows = kEightVectorRegisters ? 1 : 4;
  static constexpr int kRowGroup = 8;
};
#endif

static inline Lanes<2>::D SqrtLanes(Lanes<2>::D v) { return (Lanes<2>::D)_mm_sqrt_pd((__m128d)v); }
#ifdef __AVX__
static inline Lanes<4>::D SqrtLanes(Lanes<4>::D v) {
  return (Lanes<4>::D)_mm256_sqrt_pd((__m256d)v);
}
#endif
#ifdef __AVX512F__
static inline Lanes<8>::D SqrtLanes(Lanes<8>::D v) {
  // All lanes through the masked form: the plain one passes an undefined
  // source that GCC 12's own header warns about.
  return (Lanes<8>::D)_mm512_mask_sqrt_pd((__m512d)v, (__mmask8)0xFF, (__m512d)v);
}
#endif

// sqrt(s) for 0 <= s <= 2^60, estimated for the highlight's bounds: within a
// relative T::kRootError of the exact root, and exactly 0 at s = 0.
// SSE2 and AVX2 take the rounded root (within 2^-53). AVX-512 spares the
// divider, which the root would hold for many cycles: the 14-bit reciprocal
// root y0 = (1 + a)/sqrt(s), |a| < 2^-14, and one Newton step written as
// t h with t = s y0 and h = 1.5 - t y0/2 (NewtonRootLanes), three
// dependent operations after y0. Before rounding that is sqrt(s) (1 - 1.5
// a^2 - 0.5 a^3); with c = (1 + a) sqrt(1 + r1) (r1: t's rounding) it is
// sqrt(s) c (1.5 - c^2/2) sqrt(1 + r1) after t's rounding, and the fused h
// and the product add one rounding each: within 1.5 a'^2 + 0.5 |a'|^3 +
// 2.6 u of sqrt(s), |a'| <= |a| + 0.51 u.
static_assert(1.5 * 0x1p-28 * (1 + 0x1p-38) + 0.5 * 0x1p-42 + 2.6 * 0x1p-53 <= 0x1p-27,
              "the Newton step's bound");
static inline Lanes<2>::D RootEstimateLanes(Lanes<2>::D s) { return SqrtLanes(s); }
#ifdef __AVX__
static inline Lanes<4>::D RootEstimateLanes(Lanes<4>::D s) { return SqrtLanes(s); }
#endif
#ifdef __AVX512F__
typedef Lanes<8>::F NarrowF;
typedef Lanes<8>::FI NarrowI;

// The 14-bit reciprocal root and the Newton factor h = 1.5 - t (y0 / 2)
// (fused; the halving is exact) for either lane type. The zero-masked
// forms: the plain ones pass an undefined source (as SqrtLanes).
static inline Lanes<8>::D ReciprocalRoot14(Lanes<8>::D s) {
  return (Lanes<8>::D)_mm512_maskz_rsqrt14_pd((__mmask8)0xFF, (__m512d)s);
}
static inline NarrowF ReciprocalRoot14(NarrowF s) {
  return (NarrowF)_mm512_maskz_rsqrt14_ps((__mmask16)0xFFFF, (__m512)s);
}
static inline Lanes<8>::D NewtonFactor(Lanes<8>::D t, Lanes<8>::D y0) {
  return (Lanes<8>::D)_mm512_fnmadd_pd((__m512d)t, (__m512d)(y0 * 0.5), _mm512_set1_pd(1.5));
}
static inline NarrowF NewtonFactor(NarrowF t, NarrowF y0) {
  return (NarrowF)_mm512_fnmadd_ps((__m512)t, (__m512)(y0 * 0.5f), _mm512_set1_ps(1.5f));
}

// The part RootEstimateLanes and RootNearLanes share: y0, t = s y0 and the
// Newton factor h, so that t h estimates sqrt(s) and y0 h its reciprocal.
template <class V>
struct NewtonRoot {
  V y0, t, h;
};
template <class V>
static inline NewtonRoot<V> NewtonRootLanes(V s) {
  NewtonRoot<V> n;
  n.y0 = ReciprocalRoot14(s);
  n.t = s * n.y0;
  n.h = NewtonFactor(n.t, n.y0);
  return n;
}

// Doubles (TraitsAvx512::kRootError) or floats (NarrowLevelsLanes' bound).
template <class V>
static inline V RootEstimateLanes(V s) {
  const NewtonRoot<V> n = NewtonRootLanes(s);
  return s > (V){} ? n.t * n.h : (V){};
}

// sqrt(x) within a relative 2^-50 for 2^-960 <= x <= 2^64, without the
// divider, which the rounded root would hold for many cycles: the Newton
// step above and one correction. s = t h is sqrt(x) (1 + f) with |f| <
// 2^-27.3 (RootEstimateLanes' bound), and y1 = y0 h, rounded, is
// (1 + e)/sqrt(x) with |e| <= 1.5 a^2 + |a|^3 / 2 + 2.6 u < 2^-27.4 (u =
// 2^-53; t's rounding enters h alone). The correction s + (x - s^2) y1 / 2
// (two fused operations, one rounding each) is sqrt(x) (1 - f^2 / 2 - (f +
// f^2 / 2) (e + u + e u)) before its last rounding: within 2^-54.1, and
// 2^-52.4 after it. The range keeps every intermediate normal.
static inline Lanes<8>::D RootNearLanes(Lanes<8>::D x) {
  const NewtonRoot<Lanes<8>::D> n = NewtonRootLanes(x);
  const Lanes<8>::D s = n.t * n.h, y1 = n.y0 * n.h;
  const __m512d r = _mm512_fnmadd_pd((__m512d)s, (__m512d)s, (__m512d)x);
  return (Lanes<8>::D)_mm512_fmadd_pd(r, (__m512d)(y1 * 0.5), (__m512d)s);
}
#endif

// A mask's lanes as bits, lane i in bit i.
static inline unsigned LaneBits(Lanes<2>::M m) { return (unsigned)_mm_movemask_pd((__m128d)m); }
#ifdef __AVX__
static inline unsigned LaneBits(Lanes<4>::M m) { return (unsigned)_mm256_movemask_pd((__m256d)m); }
#endif
#ifdef __AVX512F__
static inline unsigned LaneBits(Lanes<8>::M m) {
  return (unsigned)_mm512_test_epi64_mask((__m512i)m, (__m512i)m);
}
#endif

// Whether any lane of a mask is set.
static inline bool AnyLanes(Lanes<2>::M m) { return _mm_movemask_pd((__m128d)m) != 0; }
#ifdef __AVX__
static inline bool AnyLanes(Lanes<4>::M m) { return _mm256_movemask_pd((__m256d)m) != 0; }
#endif
#ifdef __AVX512F__
static inline bool AnyLanes(Lanes<8>::M m) {
  return _mm512_test_epi64_mask((__m512i)m, (__m512i)m) != 0;
}
#endif

// column[index[i]] for W lanes of a candidate list's column (or of a
// table). With a list of at most 16 slots (small), the AVX-512 kernel picks
// from the two registers that hold them; otherwise lanes are loaded one by
// one. Gathers measured no faster anywhere: on an AVX-512 processor at one
// thread the AVX2 kernel took 1.2 to 1.9 times as long with gathers as
// with these loads (32- and 64-bit alike), AVX-512 the same either way; so
// one form serves every build (docs/notes/log.md).
template <class M>
static inline auto LoadLanesAt(const double* column, M index) {
  constexpr int kLanes = sizeof(M) / sizeof(int64_t);
  typename Lanes<kLanes>::D v = {};
  for (int i = 0; i < kLanes; ++i) v[i] = column[index[i]];
  return v;
}
static inline Lanes<2>::D LookupLanes(const double* column, Lanes<2>::M index, bool) {
  return LoadLanesAt(column, index);
}
#ifdef __AVX2__
static inline Lanes<4>::D LookupLanes(const double* column, Lanes<4>::M index, bool) {
  return LoadLanesAt(column, index);
}
#endif
#ifdef __AVX512F__
static_assert(kSmallListSlots == 16, "a small list is the two registers loaded below");
static inline Lanes<8>::D LookupLanes(const double* column, Lanes<8>::M index, bool small) {
  if (small)
    return (Lanes<8>::D)_mm512_permutex2var_pd(_mm512_loadu_pd(column), (__m512i)index,
                                               _mm512_loadu_pd(column + 8));
  return LoadLanesAt(column, index);
}
#endif

// The first `lanes` pixels of a row from p (the others 0), and back. A
// vector's worth at once; short vectors at a row's end through masked loads
// and stores, which touch no memory past the last lane. Every access here
// takes any alignment: the image may start at any byte.
static inline void LoadPixelLanes(const uint32_t* p, int lanes, Lanes<2>::U* v) {
  *v = (Lanes<2>::U){LoadPixel(p), 0};
  if (lanes == 2) (*v)[1] = LoadPixel(p + 1);
}
static inline void StorePixelLanes(uint32_t* p, Lanes<2>::U v, int lanes) {
  StorePixel(p, v[0]);
  if (lanes == 2) StorePixel(p + 1, v[1]);
}
#ifdef __AVX2__
static inline __m128i FirstLanes4(int lanes) {
  return _mm_cmpgt_epi32(_mm_set1_epi32(lanes), _mm_setr_epi32(0, 1, 2, 3));
}
static inline void LoadPixelLanes(const uint32_t* p, int lanes, Lanes<4>::U* v) {
  *v = lanes == 4 ? (Lanes<4>::U)_mm_loadu_si128((const __m128i*)p)
                  : (Lanes<4>::U)_mm_maskload_epi32((const int*)p, FirstLanes4(lanes));
}
static inline void StorePixelLanes(uint32_t* p, Lanes<4>::U v, int lanes) {
  if (lanes == 4)
    _mm_storeu_si128((__m128i*)p, (__m128i)v);
  else
    _mm_maskstore_epi32((int*)p, FirstLanes4(lanes), (__m128i)v);
}
#endif
#ifdef __AVX512F__
static inline __m256i FirstLanes8(int lanes) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
static inline void LoadPixelLanes(const uint32_t* p, int lanes, Lanes<8>::U* v) {
  *v = lanes == 8 ? (Lanes<8>::U)_mm256_loadu_si256((const __m256i*)p)
                  : (Lanes<8>::U)_mm256_maskload_epi32((const int*)p, FirstLanes8(lanes));
}
static inline void StorePixelLanes(uint32_t* p, Lanes<8>::U v, int lanes) {
  if (lanes == 8)
    _mm256_storeu_si256((__m256i*)p, (__m256i)v);
  else
    _mm256_maskstore_epi32((int*)p, FirstLanes8(lanes), (__m256i)v);
}
#endif

#ifdef __AVX512F__
// A lane mask from bits, lane i from bit i (the tag gives the lane type).
static inline Lanes<8>::M MaskOfBits(unsigned bits, Lanes<8>::M) {
  return (Lanes<8>::M)_mm512_maskz_set1_epi64((__mmask8)bits, -1);
}

// Bits of the lanes of v equal to 0, lane i in bit i.
static inline unsigned ZeroLaneBits(NarrowI v) {
  return (unsigned)_mm512_cmpeq_epi32_mask((__m512i)v, _mm512_setzero_si512());
}

// v rounded to the nearest integer, ties to even, lane by lane. The masked
// form, as in SqrtLanes: the plain one leaves its source undefined.
static inline Lanes<8>::D RoundNearestLanes(Lanes<8>::D v) {
  return (Lanes<8>::D)_mm512_mask_roundscale_pd((__m512d)v, (__mmask8)0xFF, (__m512d)v,
                                                _MM_FROUND_TO_NEAREST_INT);
}

// Lane i of the result is entry offset + i of the fifteen entries a holds
// (0 .. 7) and b holds (7 .. 14), offset 0 .. 7: entry e is a's lane e up to
// 7, then b's lane e - 7, which the two-register permute numbers e + 1.
static inline Lanes<8>::D PickPairLanes(Lanes<8>::D a, Lanes<8>::D b, int offset) {
  const __m512i e = _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0),
                                     _mm512_set1_epi64(offset));
  const __m512i from = _mm512_add_epi64(e, _mm512_srli_epi64(e, 3));
  return (Lanes<8>::D)_mm512_permutex2var_pd((__m512d)a, from, (__m512d)b);
}

// The lanes of two rows as one vector of twice as many floats, and back.
static inline NarrowF JoinRows(Lanes<8>::D a, Lanes<8>::D b) {
  typedef float F8 __attribute__((vector_size(32)));
  const F8 fa = __builtin_convertvector(a, F8), fb = __builtin_convertvector(b, F8);
  return __builtin_shufflevector(fa, fb, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
static inline NarrowI JoinRows(Lanes<8>::I a, Lanes<8>::I b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
static inline Lanes<8>::I FirstRow(NarrowI v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}
static inline Lanes<8>::I SecondRow(NarrowI v) {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
#endif

}  // namespace
}  // namespace velmora

#endif
