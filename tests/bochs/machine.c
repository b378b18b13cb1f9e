/* The bare emulated machine's side of a test image (machine.h). Built with
 * general registers only: it runs before XCR0 enables the vector registers'
 * state, so no SSE, AVX or mask instruction may appear in it. */
#include "machine.h"

#include <cpuid.h>

/* From image.ld: the first free byte after the image (GRUB zeroes .bss,
 * the stack included) and the start-up functions' list. */
extern char __heap_start[];
typedef void (*start_fn)(void);
extern start_fn __init_array_start[], __init_array_end[];

/* The runner gives the machine 512 MB; the heap stops short of the top. */
#define HEAP_END 0x1f000000u

#define COM1 0x3f8
#define LINE_STATUS (COM1 + 5)
#define TRANSMIT_READY 0x20
#define TRANSMIT_EMPTY 0x40
/* The emulator powers off when this port receives "Shutdown". */
#define POWER_PORT 0x8900

static void port_out(uint16_t port, uint8_t v) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

static uint8_t port_in(uint16_t port) {
  uint8_t v;
  __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

/* A line has left the port before the image goes on, so a fault that
 * stops the machine cannot swallow the end of the last line printed. */
static void serial_put(char c) {
  while (!(port_in(LINE_STATUS) & TRANSMIT_READY)) {
  }
  port_out(COM1, (uint8_t)c);
  if (c == '\n')
    while (!(port_in(LINE_STATUS) & TRANSMIT_EMPTY)) {
    }
}

void print(const char *s) {
  for (; *s; ++s) serial_put(*s);
}

void print_hex(uint64_t v) {
  for (int shift = 60; shift >= 0; shift -= 4) serial_put("0123456789abcdef"[(v >> shift) & 15]);
}

void print_dec(int64_t v) {
  char digits[20];
  int n = 0;
  uint64_t u = (uint64_t)v;
  if (v < 0) {
    serial_put('-');
    u = 0 - u;
  }
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  while (n) serial_put(digits[--n]);
}

void *memcpy(void *dst, const void *src, size_t n) {
  uint8_t *d = dst;
  const uint8_t *s = src;
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  uint8_t *d = dst;
  const uint8_t *s = src;
  if (d <= s) return memcpy(dst, src, n);
  while (n--) d[n] = s[n];
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  uint8_t *d = dst;
  for (size_t i = 0; i < n; ++i) d[i] = (uint8_t)c;
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const uint8_t *x = a, *y = b;
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

static uintptr_t heap_next;

void *aligned_alloc(size_t align, size_t n) {
  if (align < 64) align = 64;
  const uintptr_t at = (heap_next + align - 1) & ~(uintptr_t)(align - 1);
  if (at > HEAP_END || n > HEAP_END - at) return 0;
  heap_next = at + n;
  return (void *)at;
}

void *malloc(size_t n) { return aligned_alloc(64, n); }

void *calloc(size_t count, size_t size) {
  if (size && count > (size_t)-1 / size) return 0;
  void *p = malloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}

void free(void *p) { (void)p; }

void machine_exit(int status);

void abort(void) {
  print("\nabort\n");
  machine_exit(134);
}

/* C++ objects register destructors that never run (the machine powers off
 * instead of returning); a pure virtual call is a fault. */
void *__dso_handle;
int __cxa_atexit(void (*fn)(void *), void *arg, void *dso) {
  (void)fn;
  (void)arg;
  (void)dso;
  return 0;
}
void __cxa_pure_virtual(void) { abort(); }

static uint32_t features;
uint32_t machine_features(void) { return features; }

static void serial_setup(void) {
  port_out(COM1 + 3, 0x80); /* divisor latch: 115200 baud */
  port_out(COM1 + 0, 1);
  port_out(COM1 + 1, 0);
  port_out(COM1 + 3, 0x03); /* 8 data bits, no parity, 1 stop bit */
  port_out(COM1 + 2, 0x07); /* FIFO on and cleared */
}

/* SSE on (CR0.EM off, CR4.OSFXSR/OSXMMEXCPT), and through XSAVE the x87,
 * SSE, AVX and AVX-512 state components where the model has them. Only
 * those: some emulated models describe other components inconsistently
 * (a protection-key state of size 0), which XSETBV would refuse. */
static void processor_setup(void) {
  unsigned a, b, c, d, cr0, cr4;
  __cpuid(1, a, b, c, d);
  const int sse2 = d >> 26 & 1, has_xsave = c >> 26 & 1, avx = c >> 28 & 1;
  __asm__ volatile("mov %%cr0, %0" : "=r"(cr0));
  __asm__ volatile("mov %0, %%cr0" : : "r"((cr0 & ~(1u << 2)) | 1u << 1));
  __asm__ volatile("mov %%cr4, %0" : "=r"(cr4));
  cr4 |= 1u << 9 | 1u << 10;
  if (has_xsave) cr4 |= 1u << 18;
  __asm__ volatile("mov %0, %%cr4" : : "r"(cr4));

  unsigned xcr0 = 0;
  if (has_xsave) {
    const unsigned wanted = 0x01 | 0x02 | 0x04 | 0x20 | 0x40 | 0x80;
    unsigned supported, high;
    __cpuid_count(0xd, 0, supported, b, c, d);
    __asm__ volatile("xsetbv" : : "a"(supported & wanted), "d"(0), "c"(0));
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  }
  unsigned leaf7b = 0;
  if (__get_cpuid_max(0, 0) >= 7) __cpuid_count(7, 0, a, leaf7b, c, d);
  const int ymm = avx && (xcr0 & 0x06) == 0x06;
  const int zmm = ymm && (xcr0 & 0xe0) == 0xe0;
  const unsigned avx512_bits = 1u << 16 | 1u << 17 | 1u << 30 | 1u << 31; /* F, DQ, BW, VL */
  features = sse2 ? MACHINE_SSE2 : 0;
  if (ymm) features |= MACHINE_AVX | (leaf7b >> 5 & 1 ? MACHINE_AVX2 : 0);
  if (zmm && (leaf7b & avx512_bits) == avx512_bits) features |= MACHINE_AVX512;

  print("machine: sse2=");
  print_dec(features & MACHINE_SSE2 ? 1 : 0);
  print(" avx=");
  print_dec(features & MACHINE_AVX ? 1 : 0);
  print(" avx2=");
  print_dec(features & MACHINE_AVX2 ? 1 : 0);
  print(" avx512=");
  print_dec(features & MACHINE_AVX512 ? 1 : 0);
  print(" xcr0=");
  print_hex(xcr0);
  print("\n");
}

void machine_setup(void) {
  heap_next = (uintptr_t)__heap_start;
  serial_setup();
  processor_setup();
  for (start_fn *f = __init_array_start; f != __init_array_end; ++f) (*f)();
}

/* The runner reads the status from the "EXIT n" line; the emulator powers
 * off once the line has left the serial port. */
void machine_exit(int status) {
  print("\nEXIT ");
  print_dec(status);
  print("\n");
  for (const char *s = "Shutdown"; *s; ++s) port_out(POWER_PORT, (uint8_t)*s);
  for (;;) __asm__ volatile("hlt");
}
