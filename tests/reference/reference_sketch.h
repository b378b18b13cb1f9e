// A direct, unoptimised rendering of the effect, rule by rule: every pixel
// scans its 8 x 8 window of cells, samples its dot colours from the source
// image, and the dot layer and the blend are separate passes with
// per-pixel work arrays.
// It is kept beside the tests and benchmarks as the yardstick for the fast
// core: both must give the same bytes for every argument set.
#ifndef VELMORA_REFERENCE_SKETCH_H
#define VELMORA_REFERENCE_SKETCH_H

#include "velmora.h"

namespace velmora {

// Same contract as SketchImage with the general heap: returns kSketchFailed
// (image untouched) for sizes MakeSketchParams rejects.
SketchResult ReferenceSketch(const SketchArgs* args);

}  // namespace velmora

#endif
