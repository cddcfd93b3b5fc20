/* A .COM: one 64 KB segment, loaded at offset 100h after the PSP. The start-up
   comes first; the image is code and data; .bss and the stack follow it,
   cleared and set by the start-up. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

stack = 16K;  /* main's trail lives on the stack */

SECTIONS
{
    . = 0x100;
    .text : { *(.startup) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    __stack_top = ALIGN(__bss_end + stack, 16);
    __paragraphs = __stack_top / 16;
    ASSERT(__stack_top <= 0xFFF0, "image, .bss and stack do not fit in one 64 KB segment")
    /* What the linker makes for dynamic linking: empty in a .COM. */
    .unused : { *(.got) *(.got.plt) *(.plt) *(.iplt) *(.igot.plt) *(.rel.dyn) *(.rel.plt) *(.rel.iplt) }
    ASSERT(SIZEOF(.unused) == 0, "the program needs dynamic linking")
    /DISCARD/ : { *(.rel.*) *(.comment) *(.note .note.*) *(.eh_frame) *(.debug*) }
}
