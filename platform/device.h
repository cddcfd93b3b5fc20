// What a display device adds to the emulated VGA. Exactly one device is linked
// into a program; native builds choose window or terminal at run time inside it.
#pragma once

#include <cstdint>

// The part of the video memory written since the last scanout: for each row y,
// the columns lo[y] <= x < hi[y] (empty when lo[y] >= hi[y]); rows top <= y <
// bottom hold every such span. A pixel written with the value it had counts
// nothing; one changed and changed back still counts.
struct damage {
    std::int16_t lo[200], hi[200];
    int top, bottom;
};

// Monotonic time in nanoseconds.
std::int64_t devnow();

// Sleeps until `deadline` (devnow's clock; not at all when it has passed) or
// until input or a signal arrives, then collects the input once: key codes into
// the key queue, or a keystroke seen waiting in the device (vga::keyseen).
// Returns early so that its caller can look at the clock and call it again.
void devwait(std::int64_t deadline);

// Blocks until a key code is in the key queue (getch); false when no keystroke
// can ever arrive again (input at its end).
bool devkey();

// Entering mode 13h: show a black 320 x 200 screen. Leaving it: the text screen.
void devopen();
void devclose();

// Scanout at a retrace: show the video memory, which differs from what the
// previous scanout was handed at most inside `changed`.
void devshow(const std::uint8_t* memory, const damage& changed);
