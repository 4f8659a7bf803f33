@ memcpy for the ARM core: the image's block copy, reached by the firmware (kf::memcpy) and by the copies
@ that the compiler generates. Copies in ascending address order with aligned word stores to the
@ destination except for its first and last 0-3 bytes; an aligned source moves 32 bytes per step through
@ eight registers, a misaligned one is read as aligned words and merged by shifts.
@
@ void *memcpy(void *dst, const void *src, int32_t n): r0 dst (returned), r1 src, r2 n.

        .syntax unified
        .arm
        .section .text.memcpy, "axR", %progbits
        .balign 4
        @ Retained without a caller, so that the routine can always be called on its own by name.

        .global memcpy
        .type   memcpy, %function
memcpy:
        mov     r12, r0                 @ r12 walks the destination; r0 stays the result
        cmp     r2, #4
        blt     .Lbytes                 @ fewer than 4 bytes (or none): one at a time

        push    {r4-r10, lr}

        @ Single bytes up to the first word boundary of the destination.
        ands    r3, r12, #3
        beq     .Ldst_aligned
        rsb     r3, r3, #4
        sub     r2, r2, r3
.Lhead:
        ldrb    lr, [r1], #1
        strb    lr, [r12], #1
        subs    r3, r3, #1
        bne     .Lhead

.Ldst_aligned:
        ands    r3, r1, #3
        bne     .Lsrc_misaligned

        @ Both aligned: 32-byte steps, one 16-byte step, 12-byte steps, an 8- or 4-byte step.
        subs    r2, r2, #32
        blt     .Lcopy_16
.Lcopy_32_loop:
        ldmia   r1!, {r3-r10}
        stmia   r12!, {r3-r10}
        subs    r2, r2, #32
        bge     .Lcopy_32_loop
.Lcopy_16:
        adds    r2, r2, #32
        cmp     r2, #16
        blt     .Lcopy_12
        ldmia   r1!, {r3-r6}
        stmia   r12!, {r3-r6}
        sub     r2, r2, #16
.Lcopy_12:
        cmp     r2, #12
        blt     .Lcopy_8
        ldmia   r1!, {r3-r5}
        stmia   r12!, {r3-r5}
        sub     r2, r2, #12
        b       .Lcopy_12
.Lcopy_8:
        cmp     r2, #8
        blt     .Lcopy_4
        ldmia   r1!, {r3-r4}
        stmia   r12!, {r3-r4}
        sub     r2, r2, #8
        b       .Lwords_done
.Lcopy_4:
        cmp     r2, #4
        blt     .Lwords_done
        ldr     r3, [r1], #4
        str     r3, [r12], #4
        sub     r2, r2, #4
        b       .Lwords_done

        @ Source at byte offset k = 1, 2 or 3 of its word (r3): lr holds the aligned word with the next
        @ source byte, and each destination word is (lr >> 8k) | (next word << (32 - 8k)).
.Lsrc_misaligned:
        cmp     r2, #4
        blt     .Lwords_done
        bic     r1, r1, #3
        ldr     lr, [r1], #4
        lsl     r3, r3, #3              @ right shift 8k
        rsb     r4, r3, #32             @ left shift 32 - 8k
        subs    r2, r2, #16
        blt     .Lmerge_4
.Lmerge_16_loop:
        ldmia   r1!, {r7-r10}
        lsr     r5, lr, r3
        orr     r5, r5, r7, lsl r4
        lsr     r6, r7, r3
        orr     r6, r6, r8, lsl r4
        lsr     r7, r8, r3
        orr     r7, r7, r9, lsl r4
        lsr     r8, r9, r3
        orr     r8, r8, r10, lsl r4
        mov     lr, r10
        stmia   r12!, {r5-r8}
        subs    r2, r2, #16
        bge     .Lmerge_16_loop
.Lmerge_4:
        adds    r2, r2, #16
.Lmerge_4_loop:
        cmp     r2, #4
        blt     .Lmerge_done
        ldr     r5, [r1], #4
        lsr     r6, lr, r3
        orr     r6, r6, r5, lsl r4
        str     r6, [r12], #4
        mov     lr, r5
        sub     r2, r2, #4
        b       .Lmerge_4_loop
.Lmerge_done:
        sub     r1, r1, #4              @ back to the next unread source byte inside lr's word
        add     r1, r1, r3, lsr #3

.Lwords_done:
        pop     {r4-r10, lr}

        @ The last 0-3 bytes (or all of a short copy).
.Lbytes:
        cmp     r2, #0
        bxle    lr
.Lbytes_loop:
        ldrb    r3, [r1], #1
        strb    r3, [r12], #1
        subs    r2, r2, #1
        bne     .Lbytes_loop
        bx      lr
        .size   memcpy, . - memcpy
