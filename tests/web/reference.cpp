// The reference the browser build is checked against: `reference N` writes the
// video memory after N frames of the animation on the in-memory device, as
// lines of hex digits.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "figure/trail.h"
#include "platform/memory.h"
#include "platform/services.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference FRAMES\n");
        return 2;
    }
    trail t;
    memdev::reset();
    setmode(0x13);
    trailinit(t);
    for (long n = std::atol(argv[1]); n > 0; --n)
        trailstep(t);
    const std::uint8_t* memory = memdev::memory();
    for (int i = 0; i < 320 * 200; ++i)
        std::printf("%02x%s", memory[i], i % 64 == 63 ? "\n" : "");
    return 0;
}
