/* The test image's entry, as a multiboot (version 1) loader such as GRUB
 * calls it: interrupts off, a 64-byte aligned stack of 1 MB, an empty x87
 * register stack (the emulated machine leaves the unit in its reset state),
 * then the machine's set-up, test_main, and an exit with its status. */
        .set MAGIC, 0x1BADB002
        .set FLAGS, 0x3                 /* modules page-aligned, memory map */
        .section .multiboot, "a"
        .align 4
        .long MAGIC, FLAGS, -(MAGIC + FLAGS)

        .text
        .globl _start
_start:
        cli
        lea stack_end, %esp
        and $-64, %esp
        fninit
        call machine_setup
        call test_main
        push %eax
        call machine_exit
halt:   hlt
        jmp halt

        .bss
        .align 64
        .space 1 << 20
stack_end:

        .section .note.GNU-stack, "", @progbits
