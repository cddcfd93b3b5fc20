// wobbleframes LAST [FIRST]: the video memory after each frame FIRST ... LAST of
// the animation on the in-memory device, 64,000 bytes a frame, on standard
// output (FIRST defaults to 1; frame 0 is the black screen before the first).
// What every device is checked against: it must show one of these.
// wobbleframes --cycle: the trail's cycle and first index (trail.h), one line.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "platform/vga.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--cycle") == 0) {
        std::printf("%d %d\n", trailcycle, trailfirst);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wobbleframes LAST [FIRST] | --cycle\n");
        return 2;
    }
    long last = std::atol(argv[1]), first = argc > 2 ? std::atol(argv[2]) : 1;
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    for (long f = 0; f <= last; ++f) {
        if (f > 0)
            trailstep(t);
        if (f >= first)
            std::fwrite(memdev::memory(), 1, vga::size, stdout);
    }
    return 0;
}
