// The machine services for DOS on a real or emulated PC: the VGA through the
// BIOS and its ports, the keyboard and standard output through DOS, the sine
// from the x87. Built 16-bit (-m16) into a .COM (scripts/dos.sh); the start-up,
// link script, freestanding headers and the inline putpixel are beside it.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/dos/fsin.h"
#include "platform/services.h"

namespace {

constexpr std::uint16_t status1 = 0x3DA;  // VGA input status register 1
constexpr std::uint8_t retrace = 0x08;    // its vertical retrace bit
constexpr std::uint16_t vram = 0xA000;    // segment of mode 13h's video memory (putpixel.h)

std::uint8_t inb(std::uint16_t port)
{
    std::uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

// int 21h with AH = `function` and nothing else to pass; returns AL.
std::uint8_t dos(std::uint8_t function)
{
    std::uint16_t ax = function << 8;
    asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
    return ax & 0xFF;
}

// int 21h function 40h on handle 1: `n` bytes from `p`; false on an error.
bool write(const char* p, std::uint16_t n)
{
    std::uint16_t ax = 0x4000;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(1), "c"(n), "d"(p)
                 : "memory");
    return !failed && ax == n;
}

}  // namespace

void setmode(std::int16_t mode)
{
    if (mode != 0x13 && mode != 0x03)
        return;
    // Some BIOSes do not keep BP across int 10h.
    std::uint16_t ax = mode;
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "+a"(ax)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
}

void wtsync()
{
    asm volatile("movw %w0, %%fs" : : "r"(vram));
    while (inb(status1) & retrace) {
    }
    while (!(inb(status1) & retrace)) {
    }
}

int getch() { return dos(0x07); }

int kbhit() { return dos(0x0B) != 0; }

extern "C" int printf(const char* format, ...)
{
    int n = 0;
    for (const char* p = format; *p;) {
        const char* q = p;
        while (*q && *q != '\n')
            ++q;
        if (q > p && !write(p, q - p))
            return -1;
        n += q - p;
        if (*q == '\n') {
            if (!write("\r\n", 2))
                return -1;
            ++q;
            ++n;
        }
        p = q;
    }
    return n;
}

extern "C" double sin(double x) { return fsin(x); }
