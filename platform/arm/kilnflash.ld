/* Memory layout of the image: linked and loaded at 0xC0100000, never moved. The loaded bytes run from
   the image head to the end of the initialised data; everything behind them is written only by the code
   that uses it. */
ENTRY(_start)

SECTIONS
{
    . = 0xC0100000;

    .text : {
        KEEP(*(.text.head))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    }

    .rodata : ALIGN(4) {
        *(.rodata .rodata.*)
    }

    /* Constructors are not run by the reset code: this must stay empty. */
    .init_array : ALIGN(4) {
        __init_array_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __init_array_end = .;
    }

    /* The embedded firmware images, each on a 2048-byte boundary from the image base, then the image
       table behind the last of them (both written by kilnflash-pack); the initialised data follows. */
    .images : ALIGN(2048) {
        __kf_images_start = .;
        KEEP(*(.kf_images))
        KEEP(*(.kf_image_table))
    }
    /* The table's image offsets are relative to the images area plus this. */
    __kf_images_offset = ABSOLUTE(__kf_images_start - _start);

    .data : ALIGN(4) {
        KEEP(*(.data.g_hugebuf_addr))
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    }

    /* Zero-initialised data, then the mode stacks back to back (full descending). */
    .bss (NOLOAD) : ALIGN(1024) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        /* At least one word: the reset code writes the first word before it compares with the end. */
        . = MAX(., __bss_start + 4);
        . = ALIGN(4);
        __bss_end = .;
        . = ALIGN(32);
        __und_stack_start = .;  . += 0x100;   __und_stack_end = .;
        __abt_stack_start = .;  . += 0x100;   __abt_stack_end = .;
        __irq_stack_start = .;  . += 0x2000;  __irq_stack_end = .;
        __fiq_stack_start = .;  . += 0x100;   __fiq_stack_end = .;
        __svc_stack_start = .;  . += 0x100;   __svc_stack_end = .;
        __sys_stack_start = .;  . += 0x8000;  __sys_stack_end = .;
    }

    .pagetable (NOLOAD) : ALIGN(0x4000) {
        __pagetable_main = .;  . += 0x4000;
        __pagetable_hv = .;    . += 0x400;
    }

    /* The host finds the result block and the command area at these addresses, which the image head
       also holds: everything in front of them must end below the result block. */
    ASSERT(. <= 0xC1A20000, "kilnflash.ld: code, data, stacks and translation tables reach past 0xC1A20000, the fixed address of the result block")

    .kilnflash 0xC1A20000 (NOLOAD) : {
        __kilnflash_result = .;   . += 0x10000;
        __kilnflash_command = .;  . += 0x10000;
    }
    ASSERT(__kilnflash_command == 0xC1A30000, "kilnflash.ld: the command area must start at 0xC1A30000")

    .hugebuf (NOLOAD) : {
        . += 0xC0000;
        __bld_hugebuf = .;
    }

    /DISCARD/ : {
        *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.* .comment .note .note.*)
    }
}
