/* What the bare emulated machine (scripts/bochs-run.sh) gives a 32-bit test
 * image: serial output, memory and string functions, a heap, and the
 * processor features it enabled. The image supplies test_main(); its return
 * value is the status the runner exits with. */
#ifndef VELMORA_TESTS_BOCHS_MACHINE_H
#define VELMORA_TESTS_BOCHS_MACHINE_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

int test_main(void);

/* Serial output (COM1). */
void print(const char *s);
void print_hex(uint64_t v); /* 16 hexadecimal digits */
void print_dec(int64_t v);

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

/* A heap over the memory above the image; every block is 64-byte aligned
 * and none is ever given back (free does nothing). */
void *malloc(size_t n);
void *calloc(size_t count, size_t size);
void *aligned_alloc(size_t align, size_t n);
void free(void *p);

void abort(void); /* prints "abort" and exits with status 134 */

/* Bits of machine_features(): usable means the processor has it and XCR0
 * enables its register state. */
enum {
  MACHINE_SSE2 = 1u << 0,
  MACHINE_AVX = 1u << 1,
  MACHINE_AVX2 = 1u << 2,
  MACHINE_AVX512 = 1u << 3 /* F, BW, DQ and VL */
};
uint32_t machine_features(void);

#ifdef __cplusplus
}
#endif
#endif
