/* The test image's layout for the multiboot loader (loaded at 1 MB, the
 * multiboot header first, the heap after .bss), with the section names of
 * the Windows compiler's objects too (.rdata, .ctors, name$suffix groups).
 * Start-up functions: .image_first_init first (a machine set-up variant),
 * then the constructors in priority order. */
ENTRY(_start)
SECTIONS {
  . = 0x100000;
  .text : { *(.multiboot) *(.text .text.* .text$*) }
  .rodata : { *(.rodata .rodata.* .rdata .rdata$*) *(.eh_frame .eh_frame$*) *(.gcc_except_table*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(.image_first_init))
    KEEP(*(SORT(.ctors.*))) KEEP(*(.ctors))
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.* .data$*) }
  .bss : { *(.bss .bss.* .bss$*) *(COMMON) }
  __heap_start = ALIGN(64);
  /DISCARD/ : { *(.note.GNU-stack) *(.comment) }
}
