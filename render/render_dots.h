// Pass 2: for every pixel, its nearest lattice points and, inside a dot,
// the dot's colour and coverage.
#ifndef VELMORA_RENDER_DOTS_H
#define VELMORA_RENDER_DOTS_H

#include <stdint.h>

#include "lattice.h"
#include "sketch_params.h"

namespace velmora {

// Reads the untouched source pixels; writes strokeRGB and coverage for
// every pixel (backColor and 0 outside every dot). Parallel over image rows.
void RenderDots(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                uint32_t* strokeRGB, uint32_t* coverage);

// The pixel kernel comes in variants for wider vector units, picked at run
// time from what the CPU offers; all give the same bytes. Tests force each.
int DotVariantCount();
bool DotVariantSupported(int variant);
const char* DotVariantName(int variant);
// variant -1 restores the automatic choice. Not thread-safe: tests only.
void ForceDotVariant(int variant);

}  // namespace velmora

#endif
