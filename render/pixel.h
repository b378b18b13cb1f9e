// Shared pixel and fixed-point definitions.
//
// A pixel is one 32-bit word 0xAARRGGBB, stored little-endian as the bytes
// B, G, R, A. Images are width x height pixels, row after row with no gap.
//
// Inside the dot pass a colour channel is carried as level * 2048 (11
// fractional bits), 0 .. kChannelMax; coverage is 20-bit fixed point,
// 0 = none, kCoverageFull = fully covered.
#ifndef VELMORA_PIXEL_H
#define VELMORA_PIXEL_H

#include <stdint.h>
#include <string.h>

namespace velmora {

constexpr int kChannelShift = 11;
constexpr int32_t kChannelOne = 1 << kChannelShift;       // one level
constexpr int32_t kChannelMax = 255 * kChannelOne;         // 522240
constexpr int kCoverageShift = 20;
constexpr uint32_t kCoverageFull = 1u << kCoverageShift;   // 1048576

static inline uint32_t PixelR(uint32_t p) { return (p >> 16) & 0xFF; }
static inline uint32_t PixelG(uint32_t p) { return (p >> 8) & 0xFF; }
static inline uint32_t PixelB(uint32_t p) { return p & 0xFF; }
static inline uint32_t PixelA(uint32_t p) { return p >> 24; }

// A pixel word read from or written to p. A host may hand over an image at
// any byte address, where a plain uint32_t access would be undefined; the
// copy compiles to the same single load or store.
static inline uint32_t LoadPixel(const void* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
static inline void StorePixel(void* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// The word with its bytes 0 and 2 exchanged: RGBA <-> BGRA.
static inline uint32_t SwapRB(uint32_t p) {
  return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

// Double to int32 truncating toward zero, defined for every input: NaN gives
// 0 and values beyond the int32 range saturate. Identical to a plain cast
// wherever the plain cast is defined.
static inline int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

}  // namespace velmora

#endif
