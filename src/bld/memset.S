@ bzero and memset for the ARM core: the image's fill routines. bzero is the firmware's zero fill
@ (kf::bzero); memset serves the compiler's generated fills and callers of std::memset, the image having
@ no C library. Both run one loop: bytes up to a word boundary, then 128-byte steps of sixteen
@ double-word stores, 32-byte steps, one 16-byte step, 4-byte steps and the last 0-3 bytes.
@
@ void bzero(void *buf, int32_t n): r0 buf, r1 n.
@ void *memset(void *buf, int c, size_t n): r0 buf (returned), r1 c, r2 n.

        .syntax unified
        .arm
        .section .text.memset, "axR", %progbits
        .balign 4
        @ Retained without a caller, so that the routine can always be called on its own by name.

        .global bzero
        .type   bzero, %function
bzero:
        mov     r2, r1
        mov     r1, #0
        b       .Lfill
        .size   bzero, . - bzero

        .global memset
        .type   memset, %function
memset:
        and     r1, r1, #0xFF
        orr     r1, r1, r1, lsl #8
        orr     r1, r1, r1, lsl #16

        @ r0 buffer (kept as the result), r1 the fill byte in all four lanes, r2 count.
.Lfill:
        mov     r12, r0
        cmp     r2, #4
        blt     .Lfill_bytes
        ands    r3, r12, #3
        beq     .Lfill_aligned
        rsb     r3, r3, #4
        sub     r2, r2, r3
.Lfill_head:
        strb    r1, [r12], #1
        subs    r3, r3, #1
        bne     .Lfill_head

.Lfill_aligned:
        mov     r3, r1
        subs    r2, r2, #128
        blt     .Lfill_32
.Lfill_128_loop:
        .rept   16
        stmia   r12!, {r1, r3}
        .endr
        subs    r2, r2, #128
        bge     .Lfill_128_loop
.Lfill_32:
        adds    r2, r2, #128 - 32
        blt     .Lfill_16
.Lfill_32_loop:
        .rept   4
        stmia   r12!, {r1, r3}
        .endr
        subs    r2, r2, #32
        bge     .Lfill_32_loop
.Lfill_16:
        adds    r2, r2, #32
        cmp     r2, #16
        blt     .Lfill_4
        .rept   2
        stmia   r12!, {r1, r3}
        .endr
        sub     r2, r2, #16
.Lfill_4:
        subs    r2, r2, #4
        blt     .Lfill_tail
.Lfill_4_loop:
        str     r1, [r12], #4
        subs    r2, r2, #4
        bge     .Lfill_4_loop
.Lfill_tail:
        adds    r2, r2, #4

.Lfill_bytes:
        cmp     r2, #0
        bxle    lr
.Lfill_bytes_loop:
        strb    r1, [r12], #1
        subs    r2, r2, #1
        bne     .Lfill_bytes_loop
        bx      lr
        .size   memset, . - memset
