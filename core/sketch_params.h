// SketchParams: the normalised arguments and derived geometry of one call.
// Built once by MakeSketchParams, then read (never written) by every pass.
#ifndef VELMORA_SKETCH_PARAMS_H
#define VELMORA_SKETCH_PARAMS_H

#include <stdint.h>

#include "velmora.h"

namespace velmora {

struct SketchParams {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
  int32_t dotSize;
  double jitter;         // fraction of the pitch
  double spacing;        // 50..100
  int32_t colorJitter;
  BlendMode blendMode;   // a mode's number: any other became transparency
  int32_t backColor;     // as passed, not masked to 24 bits
  int32_t backR, backG, backB;
  int32_t shading;
  double ambient;        // fractions, at least 0
  double diffuse;
  double specular;
  double shininess;      // at least 0
  int32_t seed;
  int32_t centerSampling;  // 0 or 1
  int32_t swapRB;        // 1: pixels stored R, G, B, A (kPixelsRGBA)
  double pitch;          // lattice spacing in pixels
  double radius;         // dot radius in pixels
  int32_t halfCols, halfRows;
  int32_t cellCount;     // (2*halfCols + 1) * (2*halfRows + 1)
};

// Argument conversion as a Lua number reaches an integer field: truncation
// toward zero, NaN as 0, saturation at the int32 limits.
int32_t ArgToInt(double v);

// Fills params from args, for pixels in the given order. Returns false
// when the image or the lattice has a negative or unrepresentable size;
// the call must then fail untouched.
bool MakeSketchParams(const SketchArgs* args, SketchParams* params,
                      PixelOrder order = kPixelsBGRA);


}  // namespace velmora

#endif
