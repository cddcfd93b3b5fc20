// wobbleweave: a banner, a key, then a trail of segments between two Lissajous
// curves, one per retrace, until any key; the stopping key is left unread.

#include <cstdio>

#include "figure/trail.h"
#include "platform/services.h"

int main()
{
    trail t;
    std::printf("wobbleweave: a VGA line demo, ported to today's screens\n");
    std::printf("Program  ==>  WOBBLEWEAVE\n");
    std::printf("Press any key to continue...\n");
    getch();
    setmode(0x13);
    trailinit(t);
    do
        trailstep(t);
    while (!kbhit());
    setmode(0x03);
    return 0;
}
