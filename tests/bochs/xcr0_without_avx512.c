/* A processor with AVX-512 under an operating system that does not save the
 * AVX-512 registers: before anything else runs (first in the image's start-up
 * list, ahead of the C library's processor probe), XCR0 keeps x87, SSE and
 * AVX state only. The variant choice must then not pick AVX-512. */
#include <stdint.h>

static void limit_xcr0(void) {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  __asm__ volatile("xsetbv" ::"a"(lo & 7u), "d"(0), "c"(0));
}

__attribute__((used, section(".image_first_init"))) static void (*const first)(void) = limit_xcr0;
