// wobbleframes: the video memory after each of the first N frames of the
// animation (default 640, past one whole cycle), 64,000 bytes a frame, on
// standard output, from the in-memory device: what a window must show.

#include <cstdio>
#include <cstdlib>

#include "figure/trail.h"
#include "platform/memory.h"
#include "platform/services.h"

int main(int argc, char** argv)
{
    long n = argc > 1 ? std::atol(argv[1]) : 640;
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    for (long f = 1; f <= n; ++f) {
        trailstep(t);
        std::fwrite(memdev::memory(), 1, 320 * 200, stdout);
    }
    return 0;
}
