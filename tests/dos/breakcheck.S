# BREAKCHK.COM, a test helper for DOSBox, whose DOS does not look for Ctrl+C
# or Ctrl+Break: a resident hook on int 21h function 0Bh that does what MS-DOS
# does there: a Ctrl+C waiting in the keyboard buffer is taken out and int 23h
# is issued; when the handler returns, the call is served again. (DOSBox's
# BIOS drops Ctrl+Break, so there is no break flag to look at.)

        .code16
        .text
        .globl _start
_start:
        mov     $0x3521, %ax
        int     $0x21
        mov     %bx, old
        mov     %es, old+2
        mov     $0x2521, %ax
        mov     $hook, %dx
        int     $0x21
        mov     $(end - _start + 0x100 + 15) / 16, %dx
        mov     $0x3100, %ax
        int     $0x21

hook:
        cmp     $0x0B, %ah
        jne     chain
        push    %ax
        mov     $0x01, %ah
        int     $0x16
        jz      1f
        cmp     $0x03, %al
        jne     1f
        xor     %ah, %ah
        int     $0x16
        pop     %ax
        int     $0x23
        jmp     hook
1:      pop     %ax
chain:
        ljmp    *%cs:old

old:    .long   0
end:
        .section .note.GNU-stack, "", @progbits
