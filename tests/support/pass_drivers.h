// Whole-image runs of the per-cell passes (random tables, points, dot
// colours), for tests that check one pass at a time. The product runs
// these passes row range by row range from its own driver
// (pipeline/sketch.cpp) and has no use for them.
#ifndef VELMORA_PASS_DRIVERS_H
#define VELMORA_PASS_DRIVERS_H

#include <stdint.h>

#include "lattice.h"
#include "sketch_params.h"

namespace velmora {

// jitterBits and tintBits of every cell (FillRandomRows over all rows).
void FillRandomTables(const SketchParams* params, uint32_t* jitterBits, uint64_t* tintBits);

// Every cell's displaced point and sample pixel (PlaceLatticeRows).
void PlaceLatticePoints(const SketchParams* params, const uint32_t* jitterBits,
                        double* pointX, double* pointY, int32_t* samplePixel);

// Every cell's dot colour and the initial records' (FillDotColorRows). The
// image must not be empty.
void FillDotColors(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                   int32_t* dotColor);

}  // namespace velmora

#endif
