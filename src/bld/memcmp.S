@ memcmp for the ARM core: the read-back checks' equality test. Ranges whose pointers share their offset
@ within a word are compared in aligned words, 32 bytes per step through eight registers, after single
@ bytes up to the first word boundary; ranges at different offsets, and the last 0-3 bytes, byte by
@ byte. The result is that of a byte loop: 0 when all n bytes are equal (always for n <= 0), -1 at the
@ first difference. Nothing outside the n bytes is read.
@
@ int32_t memcmp(const void *a, const void *b, int32_t n): r0 a, r1 b, r2 n; the result in r0.

        .syntax unified
        .arm
        .section .text.memcmp, "ax", %progbits
        .balign 4

        .global memcmp
        .type   memcmp, %function
memcmp:
        cmp     r2, #0
        ble     .Lequal
        eor     r3, r0, r1
        tst     r3, #3
        bne     .Lbytes                 @ the words of a and b never line up

        @ Single bytes up to the first word boundary of both.
.Lhead:
        tst     r0, #3
        beq     .Laligned
        ldrb    r3, [r0], #1
        ldrb    r12, [r1], #1
        cmp     r3, r12
        bne     .Ldiffer
        subs    r2, r2, #1
        bne     .Lhead
        b       .Lequal

        @ 32 bytes per step: the second half is loaded and compared only while the first is equal.
.Laligned:
        subs    r2, r2, #32
        blt     .Lwords
        push    {r4-r10}
.Lblock_32:
        ldmia   r0!, {r3-r6}
        ldmia   r1!, {r7-r10}
        cmp     r3, r7
        cmpeq   r4, r8
        cmpeq   r5, r9
        cmpeq   r6, r10
        ldmiaeq r0!, {r3-r6}
        ldmiaeq r1!, {r7-r10}
        cmpeq   r3, r7
        cmpeq   r4, r8
        cmpeq   r5, r9
        cmpeq   r6, r10
        bne     .Ldiffer_pop
        subs    r2, r2, #32
        bge     .Lblock_32
        pop     {r4-r10}

        @ 0-31 bytes left (r2 + 32): whole words, then the last 0-3 bytes.
.Lwords:
        adds    r2, r2, #28
        blt     .Ltail
.Lword_loop:
        ldr     r3, [r0], #4
        ldr     r12, [r1], #4
        cmp     r3, r12
        bne     .Ldiffer
        subs    r2, r2, #4
        bge     .Lword_loop
.Ltail:
        adds    r2, r2, #4
        beq     .Lequal
.Lbytes:
        ldrb    r3, [r0], #1
        ldrb    r12, [r1], #1
        cmp     r3, r12
        bne     .Ldiffer
        subs    r2, r2, #1
        bne     .Lbytes
.Lequal:
        mov     r0, #0
        bx      lr

.Ldiffer_pop:
        pop     {r4-r10}
.Ldiffer:
        mvn     r0, #0
        bx      lr
        .size   memcmp, . - memcmp
