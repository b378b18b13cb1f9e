/* call_with_stack_skew(fn, a, b, skew): returns fn(a, b), called with the
 * stack pointer skew bytes (a multiple of 4) past a 64-byte boundary at the
 * call. 32-bit Windows promises a callee 4-byte alignment only: code built
 * for it must realign before it spills vector registers. */
        .text
        .globl call_with_stack_skew
call_with_stack_skew:
        push %ebp
        mov %esp, %ebp
        mov 20(%ebp), %ecx
        and $-64, %esp
        sub $56, %esp
        add %ecx, %esp
        push 16(%ebp)
        push 12(%ebp)
        call *8(%ebp)
        mov %ebp, %esp
        pop %ebp
        ret
        .section .note.GNU-stack, "", @progbits
