@ Image head and reset code: the first code that runs. The host enters at the first word in a privileged
@ mode; the reset code gives every mode its stack, switches translation and caches on, clears the
@ zero-initialised data, loads the GPIO defaults and calls main. When main returns the image stops on
@ the breakpoint at done.

        .syntax unified
        .arm
        .section .text.head, "ax", %progbits

        .equ MODE_ABT, 0x17
        .equ MODE_IRQ, 0x12
        .equ MODE_FIQ, 0x11
        .equ MODE_SVC, 0x13
        .equ MODE_SYS, 0x1F
        .equ NOP_WORD, 0xE1A00000

        .global _start
_start:
        ldr     pc, handler_table + 0x00
        ldr     pc, handler_table + 0x04
        ldr     pc, handler_table + 0x08
        ldr     pc, handler_table + 0x0C
        ldr     pc, handler_table + 0x10
        ldr     pc, handler_table + 0x14
        ldr     pc, handler_table + 0x18
        ldr     pc, handler_table + 0x1C

        .rept 8
        .word   NOP_WORD
        .endr
        .global kilnflash_result_address
kilnflash_result_address:
        .word   __kilnflash_result
        .rept 3
        .word   NOP_WORD
        .endr
        .global kilnflash_command_address
kilnflash_command_address:
        .word   __kilnflash_command
        .rept 3
        .word   NOP_WORD
        .endr

        .global reset
        .type   reset, %function
reset:
        @ Instruction cache on, MMU off; every other control bit as the host left it.
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #0x1000
        bic     r0, r0, #0x1
        mcr     p15, 0, r0, c1, c0, 0

        @ Domain 0 is a client domain; domains 1-15 have no access.
        mov     r0, #1
        mcr     p15, 0, r0, c3, c0, 0

        mov     r0, #0
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        mov     r4, #0
        mov     r5, #0
        mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0

        @ Each mode keeps the host's interrupt mask bits and flags; only the mode field changes.
        .macro  enter_mode mode, stack_top
        mrs     r0, cpsr
        bic     r0, r0, #0x1F
        orr     r0, r0, #\mode
        msr     cpsr_fc, r0
        msr     spsr_fsxc, r0
        ldr     sp, \stack_top
        mov     lr, #0
        .endm

        enter_mode MODE_ABT, abt_stack_top
        enter_mode MODE_IRQ, irq_stack_top
        enter_mode MODE_FIQ, fiq_stack_top
        enter_mode MODE_SVC, svc_stack_top

        @ System mode for the rest of the run (it has no saved status register).
        mrs     r0, cpsr
        bic     r0, r0, #0x1F
        orr     r0, r0, #MODE_SYS
        msr     cpsr_fc, r0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0
        ldr     sp, sys_stack_top
        mov     lr, #0

        bl      mmu_init
        bl      _enable_dcache

        @ Clear the zero-initialised data; the first word is written before the first comparison.
        ldr     r0, bss_start
        ldr     r1, bss_end
        mov     r2, #0
1:      str     r2, [r0], #4
        cmp     r0, r1
        blo     1b

        bl      gpio_init
        bl      main

        .global done
done:
        bkpt    #0

        .macro  handler name
        .global \name
        .type   \name, %function
\name:
        bkpt    #0
        .endm

        handler undefined_instruction
        handler software_interrupt
        handler prefetch_abort
        handler data_abort
        handler not_used
        handler irq
        handler fiq

        .global firmware_start
firmware_start:
        .word   _start

bss_start:      .word __bss_start
bss_end:        .word __bss_end
abt_stack_top:  .word __abt_stack_end
irq_stack_top:  .word __irq_stack_end
fiq_stack_top:  .word __fiq_stack_end
svc_stack_top:  .word __svc_stack_end
sys_stack_top:  .word __sys_stack_end

        .global handler_table
handler_table:
        .word   reset
        .word   undefined_instruction
        .word   software_interrupt
        .word   prefetch_abort
        .word   data_abort
        .word   not_used
        .word   irq
        .word   fiq

        @ The huge buffer's end, read by the sector-medium erase as its zero buffer.
        .section .data.g_hugebuf_addr, "aw", %progbits
        .balign 4
        .global g_hugebuf_addr
g_hugebuf_addr:
        .word   __bld_hugebuf
