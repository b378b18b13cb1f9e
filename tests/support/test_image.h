// Deterministic test pictures and an image hash, shared by every test
// harness (GoogleTest, the Lua helper module, host programs, benchmarks).
//
//   MakeTestImage(px, w, h, seed)  smooth colour gradients, noise and a
//                                  varying alpha; the same bits everywhere
//   HashPixels(px, count)          FNV-1a 64 over the little-endian bytes
//   FormatBGRA(px, text)           a pixel's bytes in memory order, "b g r a"
#ifndef VELMORA_TEST_IMAGE_H
#define VELMORA_TEST_IMAGE_H

#include <stddef.h>
#include <stdint.h>

static inline uint32_t TestImageNoise(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

static inline void MakeTestImage(uint32_t* px, int w, int h, uint32_t seed) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t n = TestImageNoise(seed * 0x9E3779B9U + (uint32_t)(y * w + x));
      const uint32_t r = (uint32_t)((x * 255) / (w > 1 ? w - 1 : 1)) ^ (n & 0x1F);
      const uint32_t g = (uint32_t)((y * 255) / (h > 1 ? h - 1 : 1)) ^ ((n >> 5) & 0x1F);
      const uint32_t b = (uint32_t)(((x + y) * 127) / (w + h > 2 ? w + h - 2 : 1)) ^ ((n >> 10) & 0x3F);
      const uint32_t a = ((n >> 16) & 3) == 0 ? ((n >> 18) & 0xFF) : 0xFF;
      px[(size_t)y * (size_t)w + (size_t)x] = (a << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
    }
  }
}

static inline uint64_t HashPixels(const uint32_t* px, size_t count) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < count; ++i) {
    for (int s = 0; s < 32; s += 8) {
      h ^= (px[i] >> s) & 0xFF;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

// The four bytes of a 0xAARRGGBB pixel as they lie in memory (blue first),
// in hex: "1a 2b 3c ff".
static inline void FormatBGRA(uint32_t px, char text[12]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const uint32_t channel = (px >> (8 * i)) & 0xFF;
    text[3 * i] = kHex[channel >> 4];
    text[3 * i + 1] = kHex[channel & 15];
    text[3 * i + 2] = i < 3 ? ' ' : '\0';
  }
}

#endif
