// The blend: one pixel of the dot layer written into the host's pixel, in
// the call's blend mode. The render pass applies it pixel by pixel as it
// goes; there is no separate blend pass.
#ifndef VELMORA_COMPOSITE_H
#define VELMORA_COMPOSITE_H

#include <stdint.h>

#include "pixel.h"
#include "sketch_params.h"

namespace velmora {

// Weighted mix of a dot channel and a background channel, 20-bit weights.
static inline uint32_t MixCoverage(uint32_t c, uint32_t dot, uint32_t back) {
  return (c * dot + (kCoverageFull - c) * back) >> kCoverageShift;
}

static inline uint32_t CompositeOverColor(uint32_t src, uint32_t stroke, uint32_t c,
                                          uint32_t backR, uint32_t backG, uint32_t backB) {
  return (src & 0xFF000000u) | (MixCoverage(c, PixelR(stroke), backR) << 16) |
         (MixCoverage(c, PixelG(stroke), backG) << 8) | MixCoverage(c, PixelB(stroke), backB);
}

static inline uint32_t CompositeOverSource(uint32_t src, uint32_t stroke, uint32_t c) {
  return CompositeOverColor(src, stroke, c, PixelR(src), PixelG(src), PixelB(src));
}

// strokeRGB is ORed in whole: bits above 23 (a backColor beyond 24 bits on
// untouched pixels) land in the alpha byte.
static inline uint32_t CompositeTransparent(uint32_t src, uint32_t stroke, uint32_t c) {
  const uint32_t a = ((PixelA(src) * 16) * c) >> 24;
  return (a << 24) | stroke;
}

// One output pixel from the source pixel and the dot layer at it, in the
// call's blend mode.
static inline uint32_t CompositePixel(const SketchParams* p, uint32_t src, uint32_t stroke,
                                      uint32_t c) {
  if (p->blendMode == kBlendOverColor)
    return CompositeOverColor(src, stroke, c, (uint32_t)p->backR, (uint32_t)p->backG,
                              (uint32_t)p->backB);
  if (p->blendMode == kBlendOverSource) return CompositeOverSource(src, stroke, c);
  return CompositeTransparent(src, stroke, c);
}

}  // namespace velmora

#endif
