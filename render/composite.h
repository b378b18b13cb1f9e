// The blend: one pixel of the dot layer written into the host's pixel, in
// the call's blend mode. The render pass applies it pixel by pixel as it
// goes; there is no separate blend pass.
#ifndef VELMORA_COMPOSITE_H
#define VELMORA_COMPOSITE_H

#include <stdint.h>

#include "pixel.h"
#include "sketch_params.h"

namespace velmora {

// Each blend mode's arithmetic is written once, over a word type U:
// uint32_t for one pixel (the scalar kernel) or a GCC vector of uint32_t for
// a kernel's lanes, whose operators act lane by lane with the same wrapping
// unsigned arithmetic. The modes, their numbers and whether they keep the
// source between the dots are VELMORA_BLEND_MODES (velmora.h); the
// parameters carry a mode (MakeSketchParams turns any other number into
// transparency), so every switch here covers them all.

// Channel ch (0 red, 1 green, 2 blue) of a pixel word.
template <class U>
static inline U ChannelOf(U word, int ch) {
  return (word >> (16 - 8 * ch)) & 0xFF;
}

// A dot channel and a background channel mixed by the 20-bit coverage c:
// (c dot + (kCoverageFull - c) back) >> kCoverageShift, written with one
// product, which equals the two-product form in 32-bit unsigned arithmetic
// (the identity holds modulo 2^32).
template <class U>
static inline U MixCoverage(U c, U dot, U back) {
  return ((back << kCoverageShift) + c * (dot - back)) >> kCoverageShift;
}

// kBlendOverColor and kBlendOverSource: the dot's channels over the
// background's (backColor's, or the source pixel's own), alpha kept.
template <class U>
static inline U BlendOver(U src, const U dot[3], const U back[3], U c) {
  return (src & 0xFF000000u) | (MixCoverage(c, dot[0], back[0]) << 16) |
         (MixCoverage(c, dot[1], back[1]) << 8) | MixCoverage(c, dot[2], back[2]);
}

// kBlendTransparent: the stroke word unmixed, alpha = the source's alpha times the coverage. The stroke is
// ORed in whole: bits above 23 (a backColor beyond 24 bits on untouched
// pixels) land in the alpha byte.
template <class U>
static inline U BlendTransparent(U src, U stroke, U c) {
  return ((((src >> 24) * 16) * c) >> 24 << 24) | stroke;
}

// Whether a mode mixes the dots over a background (BlendOver).
static inline bool BlendsOver(BlendMode mode) {
  return mode == kBlendOverColor || mode == kBlendOverSource;
}

// The background channels BlendOver takes in mode `mode`: the source
// pixel's where the mode keeps the source, else the back colour's
// (backColor: its levels R, G, B).
template <class U>
static inline void BlendBackground(BlendMode mode, const U backColor[3], U src, U back[3]) {
  const bool keep = BlendKeepsSource(mode);
  for (int ch = 0; ch < 3; ++ch) back[ch] = keep ? ChannelOf(src, ch) : backColor[ch];
}

// A mode that BlendsOver: the dot channels over its background, at
// coverage c. The pixel blend and the lane kernels both come here, so a
// mode's arithmetic lives in this file alone.
template <class U>
static inline U BlendOverMode(BlendMode mode, U src, const U dot[3], const U backColor[3], U c) {
  U back[3];
  BlendBackground(mode, backColor, src, back);
  return BlendOver(src, dot, back, c);
}

// One output pixel from the source pixel and the dot layer at it (stroke
// word and coverage), in the call's blend mode.
static inline uint32_t CompositePixel(const SketchParams* p, uint32_t src, uint32_t stroke,
                                      uint32_t c) {
  if (!BlendsOver(p->blendMode)) return BlendTransparent(src, stroke, c);
  const uint32_t backColor[3] = {(uint32_t)p->backR, (uint32_t)p->backG, (uint32_t)p->backB};
  const uint32_t dot[3] = {ChannelOf(stroke, 0), ChannelOf(stroke, 1), ChannelOf(stroke, 2)};
  return BlendOverMode(p->blendMode, src, dot, backColor, c);
}

}  // namespace velmora

#endif
