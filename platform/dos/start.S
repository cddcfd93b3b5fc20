# Start-up of the .COM (DOS loads it at CS:0100h with CS = DS = ES = SS):
# checks for a 386 and a 387 and for the memory the stack needs, clears .bss,
# sets the stack, FS and the FPU, installs the Ctrl+Break handler, runs main and
# ends with main's value as the exit code. Everything before the CPU check is
# 8086 code, so that an older PC gets the message rather than a crash.

        .code16
        .section .startup, "ax"
        .globl _start
_start:
        cld

        # A 386 or later: FLAGS bits 12-15 are stuck at 1 on an 8086 and at 0
        # on a 286 in real mode.
        pushf
        pop     %cx
        mov     %cx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      nohardware
        mov     %cx, %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0xF000, %ax
        jz      nohardware

        # A coprocessor: after fninit its status word is 0 and its control
        # word 037Fh; without one nothing is stored.
        fninit
        movw    $0x5A5A, scratch
        fnstsw  scratch
        cmpb    $0, scratch
        jne     nohardware
        fnstcw  scratch
        mov     scratch, %ax
        and     $0x103F, %ax
        cmp     $0x003F, %ax
        jne     nohardware
        # A 387 (fsin): its infinity is affine, -inf < +inf; a 287's
        # projective infinity compares equal to its negation.
        fldz
        fld1
        fdiv    %st(1), %st
        fld     %st(0)
        fchs
        fcompp
        fnstsw  %ax
        sahf
        je      nohardware
        fninit
        fldcw   control

        # The image, .bss and the stack must lie inside the memory DOS gave us:
        # PSP offset 2 holds the segment just past it.
        mov     2, %ax
        mov     %cs, %bx
        sub     %bx, %ax
        cmp     $__paragraphs, %ax
        jb      nomemory

        # The compiled code addresses the stack and data with 32-bit offsets;
        # putpixel stores through FS.
        movl    $__stack_top, %esp
        mov     $0xA000, %ax
        mov     %ax, %fs
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb

        mov     $0x2523, %ax
        mov     $onbreak, %dx
        int     $0x21

        calll   main
        mov     $0x4C, %ah
        int     $0x21

nohardware:
        mov     $needs, %dx
        jmp     fail
nomemory:
        mov     $nomem, %dx
fail:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

# Ctrl+C or Ctrl+Break, seen by DOS while it serves the program: the text
# screen back (unless it is showing), then the end, exit code 1. DOS puts the
# Ctrl+Break vector back from the PSP as the program ends.
onbreak:
        mov     $0x0F, %ah
        int     $0x10
        and     $0x7F, %al
        cmp     $0x03, %al
        je      1f
        mov     $0x0003, %ax
        int     $0x10
1:      mov     $0x4C01, %ax
        int     $0x21

        .section .rodata
# Round to nearest, 53-bit significands (double), every exception masked.
control:
        .word   0x027F
needs:
        .ascii  "wobbleweave needs a 386 or later with a 387 coprocessor.\r\n$"
nomem:
        .ascii  "wobbleweave: not enough memory.\r\n$"

        .data
scratch:
        .word   0

        .section .note.GNU-stack, "", @progbits
