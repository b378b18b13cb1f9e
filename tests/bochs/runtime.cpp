// The C and C++ runtime that the Windows build's objects (core, reference
// and harness, compiled by the 32-bit MinGW compiler) ask for, on the bare
// emulated machine: the memory and string functions, the two maths functions
// the compiler calls out to, a heap that reuses what is freed, one copy of
// each thread_local variable, and stubs for what never happens in one thread
// without exceptions. Symbols carry the names the Windows compiler gives them
// (a leading underscore), so each is spelt out with an assembler name.
// libgcc's own pieces (64-bit division, the processor probe, the stack probe)
// come from the MinGW libgcc itself.
#include <stddef.h>
#include <stdint.h>

#define IMAGE_C_NAME(name) __asm__("_" #name)

// The machine side (tests/bochs/machine.c, built for the emulated machine).
extern "C" void* MachineMalloc(size_t n) __asm__("malloc");
extern "C" void MachinePrint(const char* s) __asm__("print");
extern "C" void MachineAbort() __asm__("abort");

namespace {

[[noreturn]] void Fail(const char* what) {
  MachinePrint("\nimage runtime: ");
  MachinePrint(what);
  MachinePrint("\n");
  MachineAbort();
  for (;;) {
  }
}

// Power-of-two size classes with free lists: a render frees everything it
// allocated, and the next one asks for similar sizes. Blocks stay 64-byte
// aligned behind a 64-byte header.
struct BlockHeader {
  uint32_t sizeClass;
  BlockHeader* next;
};
constexpr size_t kHeader = 64;
BlockHeader* gFree[32];

}  // namespace

extern "C" {

void* ImageMalloc(size_t n) IMAGE_C_NAME(malloc);
void* ImageMalloc(size_t n) {
  uint32_t c = 6;
  while (c < 31 && ((size_t)1 << c) < n + kHeader) ++c;
  if (((size_t)1 << c) < n + kHeader) return nullptr;
  BlockHeader* b = gFree[c];
  if (b) {
    gFree[c] = b->next;
  } else {
    b = (BlockHeader*)MachineMalloc((size_t)1 << c);
    if (!b) return nullptr;
  }
  b->sizeClass = c;
  return (char*)b + kHeader;
}

void ImageFree(void* p) IMAGE_C_NAME(free);
void ImageFree(void* p) {
  if (!p) return;
  BlockHeader* b = (BlockHeader*)((char*)p - kHeader);
  b->next = gFree[b->sizeClass];
  gFree[b->sizeClass] = b;
}

// String instructions: fast under the emulator, and no loop the compiler
// could turn back into a call to memcpy itself.
void* ImageMemcpy(void* d, const void* s, size_t n) IMAGE_C_NAME(memcpy);
void* ImageMemcpy(void* d, const void* s, size_t n) {
  void* out = d;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return out;
}

void* ImageMemmove(void* d, const void* s, size_t n) IMAGE_C_NAME(memmove);
void* ImageMemmove(void* d, const void* s, size_t n) {
  if ((const char*)s >= (char*)d || (const char*)s + n <= (char*)d) return ImageMemcpy(d, s, n);
  void* out = d;
  char* dl = (char*)d + n - 1;
  const char* sl = (const char*)s + n - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(dl), "+S"(sl), "+c"(n) : : "memory");
  return out;
}

void* ImageMemset(void* d, int v, size_t n) IMAGE_C_NAME(memset);
void* ImageMemset(void* d, int v, size_t n) {
  void* out = d;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(v) : "memory");
  return out;
}

int ImageMemcmp(const void* x, const void* y, size_t n) IMAGE_C_NAME(memcmp);
int ImageMemcmp(const void* x, const void* y, size_t n) {
  const unsigned char* a = (const unsigned char*)x;
  const unsigned char* b = (const unsigned char*)y;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

int ImageStrcmp(const char* a, const char* b) IMAGE_C_NAME(strcmp);
int ImageStrcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return (unsigned char)*a - (unsigned char)*b;
}

// No environment: the variant choice follows the processor alone.
char* ImageGetenv(const char* name) IMAGE_C_NAME(getenv);
char* ImageGetenv(const char* name) {
  (void)name;
  return nullptr;
}

// The compiler computes square roots inline and calls the library only to
// set errno for negative arguments; the value is the instruction's.
double ImageSqrt(double x) IMAGE_C_NAME(sqrt);
double ImageSqrt(double x) {
  __asm__("sqrtsd %1, %0" : "=x"(x) : "x"(x));
  return x;
}

// x * 2^e, rounded once (scaled in steps that stay exact in between).
double ImageLdexp(double x, int e) IMAGE_C_NAME(ldexp);
double ImageLdexp(double x, int e) {
  for (; e > 1000; e -= 1000) x *= 0x1p1000;
  for (; e < -1000; e += 1000) x *= 0x1p-1000;
  if (e < -1000 + 53) {
    // Keep the last step a single rounding into the subnormal range.
    x *= 0x1p-600;
    e += 600;
  }
  union {
    double d;
    uint64_t u;
  } scale;
  scale.u = (uint64_t)(e + 1023) << 52;
  return x * scale.d;
}

// The variant choice reports a bad VELMORA_KERNEL on stderr; with no
// environment it never does, but the call is linked: print the format.
typedef void* (*IobFunc)(unsigned);
static void* ImageIob(unsigned i) {
  (void)i;
  return nullptr;
}
extern const IobFunc ImageIobPointer __asm__("__imp____acrt_iob_func");
const IobFunc ImageIobPointer = ImageIob;
int ImageVfprintf(void* f, const char* format, void* args) IMAGE_C_NAME(__mingw_vfprintf);
int ImageVfprintf(void* f, const char* format, void* args) {
  (void)f;
  (void)args;
  MachinePrint(format);
  return 0;
}

// thread_local variables: the Windows compiler emulates them through a
// control object per variable. One thread, so each gets one copy, made on
// first use from its initial value (or zeroed).
struct EmutlsObject {
  size_t size;
  size_t align;
  void* copy;
  const void* initial;
};
void* ImageEmutlsGetAddress(EmutlsObject* v) IMAGE_C_NAME(__emutls_get_address);
void* ImageEmutlsGetAddress(EmutlsObject* v) {
  if (!v->copy) {
    // The heap's blocks are 64-byte aligned; a variable asking more is refused.
    if (v->align > 64) Fail("thread_local alignment");
    void* p = ImageMalloc(v->size);
    if (!p) Fail("thread_local storage");
    if (v->initial)
      ImageMemcpy(p, v->initial, v->size);
    else
      ImageMemset(p, 0, v->size);
    v->copy = p;
  }
  return v->copy;
}

// One thread: nothing to yield to (the spares wait this way for a block
// another thread is preparing, which never happens here).
int ImageSchedYield() IMAGE_C_NAME(sched_yield);
int ImageSchedYield() { return 0; }

// Function-local statics: one thread, so a flag byte is the whole guard.
int ImageGuardAcquire(uint64_t* g) IMAGE_C_NAME(__cxa_guard_acquire);
int ImageGuardAcquire(uint64_t* g) { return *(volatile char*)g == 0; }
void ImageGuardRelease(uint64_t* g) IMAGE_C_NAME(__cxa_guard_release);
void ImageGuardRelease(uint64_t* g) { *(volatile char*)g = 1; }
void ImageGuardAbort(uint64_t* g) IMAGE_C_NAME(__cxa_guard_abort);
void ImageGuardAbort(uint64_t* g) { (void)g; }

// Exceptions: the clean-up paths are linked but nothing ever throws.
void ImageUnwindResume(void* e) IMAGE_C_NAME(_Unwind_Resume);
void ImageUnwindResume(void* e) {
  (void)e;
  Fail("_Unwind_Resume");
}
int ImagePersonality() IMAGE_C_NAME(__gxx_personality_v0);
int ImagePersonality() { Fail("exception personality"); }

}  // extern "C"

void* operator new(size_t n) {
  void* p = ImageMalloc(n);
  if (!p) Fail("out of memory");
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { ImageFree(p); }
void operator delete[](void* p) noexcept { ImageFree(p); }
void operator delete(void* p, size_t) noexcept { ImageFree(p); }
void operator delete[](void* p, size_t) noexcept { ImageFree(p); }

namespace std {
[[noreturn]] void __throw_length_error(const char*) { Fail("length_error"); }
[[noreturn]] void __throw_bad_alloc() { Fail("bad_alloc"); }
[[noreturn]] void __throw_bad_array_new_length() { Fail("bad_array_new_length"); }
}  // namespace std
