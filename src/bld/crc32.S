@ crc32 for the ARM core: the CRC-32 of the embedded images and the meta record, one table lookup per
@ byte as crc32.cpp defines it, with the data loaded in aligned words: single bytes up to the first word
@ boundary, then 32 bytes per step through eight registers, whole words, and the last 0-3 bytes. A
@ loaded word is XORed into the register once; each of its bytes then takes one lookup, low byte first
@ (the core is little-endian), which is the byte-wise step applied in order.
@
@ uint32_t crc32(const void *buffer, uint32_t length): r0 buffer, r1 length; the CRC in r0, 0 for
@ length 0 without reading the buffer.

        .syntax unified
        .arm
        .section .text.crc32, "ax", %progbits
        .balign 4

        @ One byte's step on the register r2 whose low byte already holds the data byte XORed in:
        @ r2 := crc32_tab[r2 & 0xFF] ^ (r2 >> 8). Uses r3; r12 holds the table.
        .macro  crc_step
        and     r3, r2, #0xFF
        ldr     r3, [r12, r3, lsl #2]
        eor     r2, r3, r2, lsr #8
        .endm

        @ The four bytes of the word in \reg.
        .macro  crc_word reg
        eor     r2, r2, \reg
        crc_step
        crc_step
        crc_step
        crc_step
        .endm

        .global crc32
        .type   crc32, %function
crc32:
        cmp     r1, #0
        moveq   r0, #0
        bxeq    lr
        push    {r4-r11}
        ldr     r12, =crc32_tab
        mvn     r2, #0                  @ the register's preset

.Lhead:
        tst     r0, #3
        beq     .Laligned
        ldrb    r3, [r0], #1
        eor     r2, r2, r3
        crc_step
        subs    r1, r1, #1
        bne     .Lhead
        b       .Ldone

.Laligned:
        subs    r1, r1, #32
        blt     .Lwords
.Lblock_32:
        ldmia   r0!, {r4-r11}
        crc_word r4
        crc_word r5
        crc_word r6
        crc_word r7
        crc_word r8
        crc_word r9
        crc_word r10
        crc_word r11
        subs    r1, r1, #32
        bge     .Lblock_32

        @ 0-31 bytes left (r1 + 32): whole words, then the last 0-3 bytes.
.Lwords:
        adds    r1, r1, #28
        blt     .Ltail
.Lword_loop:
        ldr     r4, [r0], #4
        crc_word r4
        subs    r1, r1, #4
        bge     .Lword_loop
.Ltail:
        adds    r1, r1, #4
        beq     .Ldone
.Lbytes:
        ldrb    r3, [r0], #1
        eor     r2, r2, r3
        crc_step
        subs    r1, r1, #1
        bne     .Lbytes

.Ldone:
        mvn     r0, r2
        pop     {r4-r11}
        bx      lr
        .size   crc32, . - crc32
        .ltorg
