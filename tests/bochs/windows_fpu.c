/* The x87 unit as a 32-bit Windows thread starts with it, first thing: the
 * emulated machine leaves it in its reset state (every register marked in
 * use, exceptions unmasked), and 32-bit code returns doubles through it, so
 * the first function returning one would overflow the register stack.
 * Windows: empty stack, exceptions masked, 53-bit precision (0x27f). */
static void windows_fpu(void) {
  const unsigned short control = 0x27f;
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(control));
}

__attribute__((used, section(".image_first_init"))) static void (*const first)(void) = windows_fpu;
