// Test and benchmark hooks on the pixel kernel's variants, built only into
// the test core (VELMORA_TEST_HOOKS). Product code renders with
// ChosenDotKernel (dot_kernels.h) and never includes this.
#ifndef VELMORA_DOT_VARIANTS_H
#define VELMORA_DOT_VARIANTS_H

#ifndef VELMORA_TEST_HOOKS
#error "dot_variants.h is for tests and benchmarks, which link velmora_core_testing"
#endif

#include <stdint.h>

#include "sketch_params.h"

namespace velmora {

// Variants built into this library, narrowest (scalar, 0) first.
int DotVariantCount();
bool DotVariantSupported(int variant);
const char* DotVariantName(int variant);
// The processor features the variant's row needs (__builtin_cpu_supports
// names, space-separated; empty for any processor).
const char* DotVariantFeatures(int variant);
// Index of the variant the process chose (VELMORA_KERNEL or the CPU).
int ChosenDotVariant();
// Renders with `variant` until called with -1 (the process's choice again).
// Not thread-safe: call it between renders only.
void ForceDotVariant(int variant);
// Every shaded lane of the vector kernels takes the exact power function
// instead of first trying its cheap bound. Not thread-safe either.
void ForceExactHighlight(bool on);
// The variant's power function over n bases (its shading's pow).
void DotVariantPow(int variant, const double* x, int32_t n, double y, double* out);
// The variant's root estimate over n values and its relative error bound.
void DotVariantRoot(int variant, const double* s, int32_t n, double* out);
double DotVariantRootError(int variant);
// The variant's coverage of pixels inside a dot at squared distances d1.
void DotVariantCoverage(int variant, const double* d1, int32_t n, double radius, double* out);
// The variant's candidate-mask pass (FillCandidateMasks).
void DotVariantMasks(int variant, const SketchParams* p, const double* pointX,
                     const double* pointY, const int32_t* colStart, const int32_t* rowStart,
                     uint64_t* candidates);
// The two ends of the lit value of channel value q[i] at squared distance
// d1[i] from the variant's single-precision shading; false where it takes
// none for p.
bool DotVariantLitEnds(int variant, const SketchParams* p, const double* d1, const int32_t* q,
                       int32_t n, double* lo, double* hi);

}  // namespace velmora

#endif
