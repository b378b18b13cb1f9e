// The table of the pixel kernel's variants built into this library (from
// the generated dot_variants.inc) and the process's choice among them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "candidates.h"
#include "dot_kernels.h"
#ifdef VELMORA_TEST_HOOKS
#include "dot_variants.h"
#include "render_dots.h"
#endif

namespace velmora {

#define VELMORA_DOT_VARIANT(id, features, supports) extern const DotKernel kDotKernel_##id;
#define VELMORA_DOT_VARIANT_ANY_CPU(id) extern const DotKernel kDotKernel_##id;
#include "dot_variants.inc"
#undef VELMORA_DOT_VARIANT
#undef VELMORA_DOT_VARIANT_ANY_CPU

namespace {

struct Variant {
  const DotKernel* kernel;
  const char* features;  // the row's, space-separated
  bool (*supported)();
};

// __builtin_cpu_init is idempotent; calling it makes the test safe even
// before the library's static constructors have run (a DLL on Windows).
// A processor's AVX or AVX-512 is usable only where the operating system
// saves those registers: libgcc's probe, which __builtin_cpu_supports reads,
// reports avx2 only with XCR0's AVX state and the avx512 features only with
// its opmask and ZMM state (bits 0xe6) enabled, in the 32-bit MinGW libgcc
// Velmora.dll links as on Linux. scripts/ci-bochs.sh checks the choice on
// emulated processors, one of them with AVX-512 but without that state.
#define VELMORA_DOT_VARIANT(id, features, supports) \
  {&kDotKernel_##id, features, [] {                 \
     __builtin_cpu_init();                          \
     return (supports) != 0;                        \
   }},
#define VELMORA_DOT_VARIANT_ANY_CPU(id) {&kDotKernel_##id, "", [] { return true; }},
// Narrowest first.
const Variant kVariants[] = {
#include "dot_variants.inc"
};
#undef VELMORA_DOT_VARIANT
#undef VELMORA_DOT_VARIANT_ANY_CPU

constexpr int kVariantCount = (int)(sizeof kVariants / sizeof kVariants[0]);

#ifdef VELMORA_TEST_HOOKS
int gForcedVariant = -1;
bool gExactHighlight = false;
#else
constexpr int gForcedVariant = -1;
#endif

// The widest variant the CPU runs, unless VELMORA_KERNEL names another one
// it runs. A name that is unknown, not built in or beyond the CPU is
// reported once on stderr and the widest variant is used.
int ChooseVariant() {
  int best = 0;
  for (int v = kVariantCount - 1; v > 0 && best == 0; --v)
    if (kVariants[v].supported()) best = v;
  const char* want = getenv("VELMORA_KERNEL");
  if (!want || !*want) return best;
  for (int v = 0; v < kVariantCount; ++v)
    if (strcmp(want, kVariants[v].kernel->name) == 0 && kVariants[v].supported()) return v;
  fprintf(stderr, "Velmora: VELMORA_KERNEL=%s is not a kernel this processor runs (", want);
  for (int v = 0; v < kVariantCount; ++v)
    if (kVariants[v].supported()) fprintf(stderr, "%s%s", v ? " " : "", kVariants[v].kernel->name);
  fprintf(stderr, "); using %s\n", kVariants[best].kernel->name);
  return best;
}

int ChosenVariant() {
  static const int chosen = ChooseVariant();
  return chosen;
}

}  // namespace

const DotKernel& ChosenDotKernel() {
  return *kVariants[gForcedVariant >= 0 ? gForcedVariant : ChosenVariant()].kernel;
}

void FillCandidateMasks(const SketchParams* params, const double* pointX, const double* pointY,
                        const int32_t* colStart, const int32_t* rowStart, int32_t first,
                        int32_t last, uint64_t* candidates) {
  ChosenDotKernel().masks(params, pointX, pointY, colStart, rowStart, first, last, candidates);
}

#ifdef VELMORA_TEST_HOOKS
int ChosenDotVariant() { return ChosenVariant(); }
int DotVariantCount() { return kVariantCount; }
bool DotVariantSupported(int v) { return v >= 0 && v < kVariantCount && kVariants[v].supported(); }
const char* DotVariantName(int v) { return kVariants[v].kernel->name; }
const char* DotVariantFeatures(int v) { return kVariants[v].features; }
void ForceDotVariant(int v) { gForcedVariant = v; }
void ForceExactHighlight(bool on) { gExactHighlight = on; }
bool ExactHighlightForced() { return gExactHighlight; }
void DotVariantPow(int v, const double* x, int32_t n, double y, double* out) {
  kVariants[v].kernel->pow(x, n, y, out);
}
void DotVariantRoot(int v, const double* s, int32_t n, double* out) {
  kVariants[v].kernel->root(s, n, out);
}
double DotVariantRootError(int v) { return kVariants[v].kernel->rootError; }
void DotVariantCoverage(int v, const double* d1, int32_t n, double radius, double* out) {
  kVariants[v].kernel->coverage(d1, n, radius, out);
}
void DotVariantMasks(int v, const SketchParams* p, const double* pointX, const double* pointY,
                     const int32_t* colStart, const int32_t* rowStart, uint64_t* candidates) {
  kVariants[v].kernel->masks(p, pointX, pointY, colStart, rowStart, 0, LatticeRows(p),
                             candidates);
}
bool DotVariantLitEnds(int v, const SketchParams* p, const double* d1, const int32_t* q,
                       int32_t n, double* lo, double* hi) {
  const LitEndsKernel ends = kVariants[v].kernel->litEnds;
  return ends && ends(p, d1, q, n, lo, hi);
}
#endif

}  // namespace velmora
