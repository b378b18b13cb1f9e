// The 32-bit test image run under an emulated processor (scripts/ci-bochs.sh):
// the Windows build's own objects render the golden table and random
// argument sets with every kernel variant the processor runs, each compared
// byte for byte with the reference rendering (and the table's hashes), and
// the variant the process chose is printed and checked against what the
// processor and XCR0 allow.
#include <cpuid.h>
#include <stdint.h>

#include "dot_variants.h"
#include "parallel_rows.h"
#include "random_args.h"
#include "reference_sketch.h"
#include "sketch_params.h"
#include "test_image.h"
#include "test_rng.h"
#include "velmora.h"

extern "C" {
// The emulated machine (bochs-run's machine.c) and tests/bochs/stack_skew.S.
void Print(const char* s) __asm__("print");
void PrintHex(uint64_t v) __asm__("print_hex");
void PrintDec(int64_t v) __asm__("print_dec");
void* Malloc(size_t n) __asm__("_malloc");
void Free(void* p) __asm__("_free");
int CallWithStackSkew(int (*fn)(const void*, const void*), const void* a, const void* b,
                      uint32_t skew)
    __asm__("call_with_stack_skew");
int TestMain() __asm__("test_main");
}

namespace {

using namespace velmora;

struct ImageGoldenCase {
  const char* name;
  uint32_t imageSeed;
  SketchArgs args;
  uint64_t hash;
};

// The golden table (tests/golden/cases.txt), written out by
// tests/bochs/golden_table.cpp with exact hexadecimal doubles.
const ImageGoldenCase kGoldenCases[] = {
#include VELMORA_GOLDEN_TABLE
};

#ifndef VELMORA_IMAGE_RANDOM_SETS
#define VELMORA_IMAGE_RANDOM_SETS 300
#endif

// The processor features kernel rows name (__builtin_cpu_supports names),
// each read here from CPUID and XGETBV directly, not through the C library:
// its CPUID bit and the XCR0 state (saved by the operating system) the
// C library also asks for.
struct Feature {
  const char* name;
  unsigned leaf;  // 1: CPUID.1; 7: CPUID.7.0
  char reg;       // 'b', 'c' or 'd'
  int bit;
  uint32_t xcr0;
};
constexpr uint32_t kYmmState = 0x6, kZmmState = 0xe6;
const Feature kFeatures[] = {
    {"sse2", 1, 'd', 26, 0},          {"sse3", 1, 'c', 0, 0},
    {"ssse3", 1, 'c', 9, 0},          {"sse4.1", 1, 'c', 19, 0},
    {"sse4.2", 1, 'c', 20, 0},        {"popcnt", 1, 'c', 23, 0},
    {"avx", 1, 'c', 28, kYmmState},   {"fma", 1, 'c', 12, kYmmState},
    {"avx2", 7, 'b', 5, kYmmState},   {"bmi", 7, 'b', 3, 0},
    {"bmi2", 7, 'b', 8, 0},           {"avx512f", 7, 'b', 16, kZmmState},
    {"avx512dq", 7, 'b', 17, kZmmState}, {"avx512bw", 7, 'b', 30, kZmmState},
    {"avx512vl", 7, 'b', 31, kZmmState},
};

struct Processor {
  unsigned b1, c1, d1, b7;
  uint32_t xcr0;
};

Processor ReadProcessor() {
  Processor p = {};
  unsigned a;
  __cpuid(1, a, p.b1, p.c1, p.d1);
  if (p.c1 >> 27 & 1) {  // OSXSAVE
    uint32_t hi;
    __asm__ volatile("xgetbv" : "=a"(p.xcr0), "=d"(hi) : "c"(0));
  }
  unsigned c, d;
  if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, p.b7, c, d);
  Print("image: xcr0=");
  PrintHex(p.xcr0);
  Print(" cpuid.7.ebx=");
  PrintHex(p.b7);
  Print("\n");
  return p;
}

bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

int gFailures = 0;

bool HasFeature(const Processor& p, const char* name) {
  for (const Feature& f : kFeatures) {
    if (!SameName(f.name, name)) continue;
    const unsigned reg = f.leaf == 7 ? p.b7 : f.reg == 'b' ? p.b1 : f.reg == 'c' ? p.c1 : p.d1;
    return (reg >> f.bit & 1) && (p.xcr0 & f.xcr0) == f.xcr0;
  }
  Print("FAIL a kernel row needs feature ");
  Print(name);
  Print(", which the image cannot read\n");
  ++gFailures;
  return false;
}

// Whether the processor has every feature of a row's space-separated list.
bool Usable(const Processor& p, const char* features) {
  char name[32];
  while (*features) {
    int n = 0;
    while (*features == ' ') ++features;
    while (*features && *features != ' ' && n < 31) name[n++] = *features++;
    name[n] = 0;
    if (n && !HasFeature(p, name)) return false;
  }
  return true;
}

// What the skewed call runs: a plain function of two pointers, so that the
// compiler checks the call of SketchImage itself. It needs no aligned stack
// of its own, so the skew reaches SketchImage (shifted by a fixed amount).
int RenderWithDefaultHeap(const void* args, const void* unused) {
  (void)unused;
  return SketchImage((const SketchArgs*)args, nullptr);
}

uint32_t gRenders = 0;
// Emulated time stamps: the emulator's counter follows the instructions
// run, so these say where the leg's time goes (reference or variant).
uint64_t gReferenceTicks = 0;
uint64_t gVariantTicks[16];

uint64_t Ticks() {
  uint32_t lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (uint64_t)hi << 32 | lo;
}

void PrintArgs(const SketchArgs& a, uint32_t imageSeed) {
  Print(" image seed ");
  PrintDec(imageSeed);
  Print(", arguments as bits:");
#define IMAGE_PRINT_NUMBER(kind, name, note) IMAGE_PRINT_##kind(name)
#define IMAGE_PRINT_Image(name)
#define IMAGE_PRINT_Number(name)   \
  {                                \
    union {                        \
      double d;                    \
      uint64_t u;                  \
    } bits = {a.name};             \
    Print(" " #name "=");          \
    PrintHex(bits.u);              \
  }
#define IMAGE_PRINT_Flag(name) \
  Print(" " #name "=");        \
  PrintDec(a.name);
  VELMORA_SKETCH_ARGS(IMAGE_PRINT_NUMBER)
  Print("\n");
}

// Reference once, then every variant this processor runs, each called with
// another stack skew; returns the number of mismatching renders.
int Check(const char* name, int index, SketchArgs a, uint32_t imageSeed, const uint64_t* hash,
          uint32_t* perVariant) {
  const int64_t bytes = SketchImageBytes(&a);
  const size_t n = bytes > 0 ? (size_t)bytes / 4 : 0;
  SketchParams p;
  uint32_t* source = (uint32_t*)Malloc((n + 1) * 4);
  uint32_t* want = (uint32_t*)Malloc((n + 1) * 4);
  uint32_t* got = (uint32_t*)Malloc((n + 1) * 4);
  if (n && MakeSketchParams(&a, &p)) MakeTestImage(source, p.width, p.height, imageSeed);
  source[n] = 0xA5A5A5A5;  // guard word past the image
  for (size_t i = 0; i <= n; ++i) want[i] = source[i];
  a.pixels = want;
  uint64_t t = Ticks();
  const int wantResult = ReferenceSketch(&a);
  gReferenceTicks += Ticks() - t;
  int bad = 0;
  if (hash && HashPixels(want, n) != *hash) {
    Print("FAIL golden ");
    Print(name);
    Print(": the reference's hash ");
    PrintHex(HashPixels(want, n));
    Print(" is not the table's ");
    PrintHex(*hash);
    Print("\n");
    ++bad;
  }
  for (int v = 0; v < DotVariantCount(); ++v) {
    if (!DotVariantSupported(v)) continue;
    for (size_t i = 0; i <= n; ++i) got[i] = source[i];
    a.pixels = got;
    const uint32_t skew = 4 * (gRenders++ % 16);
    ForceDotVariant(v);
    t = Ticks();
    const int result = CallWithStackSkew(RenderWithDefaultHeap, &a, nullptr, skew);
    gVariantTicks[v] += Ticks() - t;
    ForceDotVariant(-1);
    size_t at = 0;
    while (at <= n && got[at] == want[at]) ++at;
    if (result == wantResult && at > n) {
      ++perVariant[v];
      continue;
    }
    if (++bad + gFailures <= 10) {
      Print("FAIL ");
      Print(name);
      Print(" ");
      PrintDec(index);
      Print(" variant ");
      Print(DotVariantName(v));
      Print(" stack skew ");
      PrintDec(skew);
      Print(": result ");
      PrintDec(result);
      Print(" (reference ");
      PrintDec(wantResult);
      Print(")");
      if (at <= n) {
        Print(", first differing word ");
        PrintDec((int64_t)at);
        Print(" of ");
        PrintDec((int64_t)n);
        Print(": ");
        PrintHex(got[at]);
        Print(" instead of ");
        PrintHex(want[at]);
      }
      Print("\n");
      PrintArgs(a, imageSeed);
    }
  }
  Free(got);
  Free(want);
  Free(source);
  return bad;
}

}  // namespace

int TestMain() {
  const int count = DotVariantCount();
  Print("image: variants built:");
  for (int v = 0; v < count; ++v) {
    Print(" ");
    Print(DotVariantName(v));
  }
  Print("\n");
  // The choice, as the process makes it (the C library's processor probe)
  // against the rows' features as CPUID and XCR0 report them: each variant
  // is usable exactly where they all are, and the widest usable is chosen.
  const Processor processor = ReadProcessor();
  int allowed = 0;
  for (int v = 0; v < count; ++v) {
    const bool usable = Usable(processor, DotVariantFeatures(v));
    if (usable) allowed = v;
    if (DotVariantSupported(v) != usable) {
      Print("FAIL variant ");
      Print(DotVariantName(v));
      Print(usable ? " is usable here but reported unsupported\n"
                   : " is reported supported but not usable here\n");
      ++gFailures;
    }
  }
  const int chosen = ChosenDotVariant();
  Print("image: chosen variant ");
  Print(DotVariantName(chosen));
  Print(" (processor and XCR0 allow ");
  Print(DotVariantName(allowed));
  Print(")\n");
  if (chosen != allowed) {
    Print("FAIL the process chose another variant than the processor allows\n");
    ++gFailures;
  }

  uint32_t perVariant[16] = {};
  if (count > 16) {
    Print("FAIL more variants than the image counts\n");
    return 1;
  }
  const int golden = (int)(sizeof kGoldenCases / sizeof kGoldenCases[0]);
  for (int i = 0; i < golden; ++i) {
    const ImageGoldenCase& c = kGoldenCases[i];
    gFailures += Check(c.name, i, c.args, c.imageSeed, &c.hash, perVariant);
  }
  Print("image: golden table done\n");
  TestRng r = {0x9E3779B97F4A7C15ull};
  for (int i = 0; i < VELMORA_IMAGE_RANDOM_SETS; ++i) {
    uint32_t imageSeed;
    const SketchArgs a = RandomArgs(r, &imageSeed);
    gFailures += Check("random set", i, a, imageSeed, nullptr, perVariant);
    if (i % 50 == 49) {
      Print("image: random sets ");
      PrintDec(i + 1);
      Print("\n");
    }
  }
  for (int v = 0; v < count; ++v) {
    if (!DotVariantSupported(v)) continue;
    Print("image: variant ");
    Print(DotVariantName(v));
    Print(": ");
    PrintDec(perVariant[v]);
    Print(" of ");
    PrintDec(golden + VELMORA_IMAGE_RANDOM_SETS);
    Print(" renders equal the reference; ");
    PrintDec((int64_t)(gVariantTicks[v] >> 20));
    Print(" Mticks\n");
  }
  Print("image: reference ");
  PrintDec((int64_t)(gReferenceTicks >> 20));
  Print(" Mticks\n");
  Print(gFailures ? "image: FAILED\n" : "image: passed\n");
  return gFailures ? 1 : 0;
}
