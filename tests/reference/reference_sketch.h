// A direct, unoptimised rendering of the effect, rule by rule: every pixel
// scans its 8 x 8 window of cells, samples its dot colours from the source
// image, and the dot layer and the blend are separate passes with
// per-pixel work arrays.
// It is kept beside the tests and benchmarks as the yardstick for the fast
// core: both must give the same bytes for every argument set.
#ifndef VELMORA_REFERENCE_SKETCH_H
#define VELMORA_REFERENCE_SKETCH_H

#include <stdint.h>

#include "velmora.h"

namespace velmora {

// Same contract as SketchImage with the general heap: returns kSketchFailed
// (image untouched) for sizes MakeSketchParams rejects.
SketchResult ReferenceSketch(const SketchArgs* args);

// One of a pixel's two nearest-point records and its dot's colour.
struct ReferencePoint {
  int32_t cell;          // row * columns + column; 0 in the initial record
  double x, y;           // the point
  double distSq;         // squared distance to the pixel
  bool initial;          // still the record the search starts from
  int32_t sample;        // index of the pixel the colour is sampled from
  uint32_t source;       // that pixel, 0xAARRGGBB
  uint64_t tint;         // the cell's three 12-bit tint fields
  int32_t colour[3];     // R, G, B levels times 2048, tinted and clamped
};

// Every intermediate value of one pixel's reference rendering, for reading
// a wrong pixel's story (tests/velmora_explain.cpp). The doubles are the
// exact values the reference computes.
struct ReferencePixelTrace {
  int32_t x, y;
  int32_t homeCol, homeRow;  // the window is homeCol-3..+4, homeRow-3..+4
  bool found;                // some point is nearer than the initial record
  ReferencePoint nearest, second;
  double radius, dist;       // dist: to the nearest point
  bool inside;               // radius squared >= nearest distSq
  double coverage;           // 1 inside, radius - dist on the rim
  bool boundary;             // blended with the second dot's colour
  double length, p1, p2, weight;  // the points' distance, projections, nearest's weight
  int32_t blended[3];        // levels times 2048 after the boundary blend
  bool shaded;
  double elevation, lightness, highlight;  // e, e diffuse + ambient, pow(e, n) specular 522240
  int32_t lit[3];            // levels times 2048 after shading
  uint32_t stroke, cover;    // the dot layer's colour and coverage word (2^20 = full)
  uint32_t input, output;    // the pixel before and after, 0xAARRGGBB
};

// Traces pixel (x, y) of the render of args (whose pixels are read, not
// written). False when the sizes are rejected or (x, y) is outside.
bool ExplainReferencePixel(const SketchArgs* args, int32_t x, int32_t y,
                           ReferencePixelTrace* trace);

}  // namespace velmora

#endif
