/* A small image the emulated-processor leg boots first on an AVX-512 model:
 * VRSQRT14PD and VRSQRT14PS on powers of two, whose estimates must be within
 * the instruction's relative error of 2^-14 like any other. An emulator
 * without tests/bochs/bochs-rsqrt14.patch gives 1/sqrt(x/2) for odd powers
 * (1.0 for 2.0), and the 32-bit AVX-512 kernel's highlight bound then picks
 * other levels than the reference: this names that fault before the long
 * runs would report it as wrong bytes. */
#include "machine.h"

enum { kPowers = 16 }; /* 2^-8 .. 2^7: both parities, both sides of 1 */

__attribute__((target("avx512f"))) static void estimate(const double *x, double *pd, float *ps) {
  __asm__ volatile(
      "vmovupd (%0), %%zmm0\n\t"
      "vrsqrt14pd %%zmm0, %%zmm1\n\t"
      "vmovupd %%zmm1, (%1)\n\t"
      "vmovupd 64(%0), %%zmm0\n\t"
      "vrsqrt14pd %%zmm0, %%zmm1\n\t"
      "vmovupd %%zmm1, 64(%1)\n\t"
      "vcvtpd2ps (%0), %%ymm0\n\t"
      "vcvtpd2ps 64(%0), %%ymm2\n\t"
      "vinsertf64x4 $1, %%ymm2, %%zmm0, %%zmm0\n\t"
      "vrsqrt14ps %%zmm0, %%zmm1\n\t"
      "vmovups %%zmm1, (%2)"
      :
      : "r"(x), "r"(pd), "r"(ps)
      : "xmm0", "xmm1", "xmm2", "memory");
}

static double root(double x) {
  __asm__("sqrtsd %1, %0" : "=x"(x) : "x"(x));
  return x;
}

/* |estimate * sqrt(x) - 1| in units of 2^-14, times 1000. */
static int error_millis(double estimate, double x) {
  double e = estimate * root(x) - 1;
  if (e < 0) e = -e;
  return (int)(e * 16384 * 1000);
}

static int report(const char *instruction, double x, double estimate, uint64_t bits) {
  const int millis = error_millis(estimate, x);
  if (millis < 1000 && x != 2.0) return 0;
  print("rsqrt14: ");
  print(instruction);
  print(" of 2^");
  int e = 0;
  for (double p = x; p > 1.5; p /= 2) ++e;
  for (double p = x; p < 0.75; p *= 2) --e;
  print_dec(e);
  print(" gives bits ");
  print_hex(bits);
  print(", ");
  print_dec(millis);
  print("/1000 of 2^-14 from the root");
  print(millis < 1000 ? "\n" : ": FAIL (more than the instruction's 2^-14)\n");
  return millis >= 1000;
}

int test_main(void) {
  if (!(machine_features() & MACHINE_AVX512)) {
    print("rsqrt14: FAIL this model has no usable AVX-512\n");
    return 2;
  }
  double x[kPowers], pd[kPowers];
  float ps[kPowers];
  double p = 1.0 / 256;
  for (int i = 0; i < kPowers; ++i, p *= 2) x[i] = p;
  estimate(x, pd, ps);
  int failures = 0;
  for (int i = 0; i < kPowers; ++i) {
    union { double d; uint64_t u; } d = {pd[i]};
    union { float f; uint32_t u; } f = {ps[i]};
    failures += report("vrsqrt14pd", x[i], pd[i], d.u);
    failures += report("vrsqrt14ps", x[i], ps[i], f.u);
  }
  if (failures) {
    print("rsqrt14: FAIL the emulator's reciprocal root estimate is wrong for odd powers of two;"
          " it lacks tests/bochs/bochs-rsqrt14.patch (scripts/build-bochs.sh builds one with it)\n");
    return 1;
  }
  print("rsqrt14: passed (powers of two 2^-8 to 2^7 within 2^-14)\n");
  return 0;
}
