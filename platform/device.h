// What a display device adds to the emulated VGA. Exactly one device is linked
// into a program; native builds choose window or terminal at run time inside it.
#pragma once

#include <cstdint>

// Sentinels for devpump's deadline.
constexpr std::int64_t nowait = -1;
constexpr std::int64_t forever = INT64_MAX;

// Monotonic time in nanoseconds.
std::int64_t devnow();

// Waits until `deadline` (devnow's clock) or until input arrives, whichever is
// first, pushing keystrokes into the key queue; with `nowait` it only collects
// what is already there. Returns false when no keystroke can ever arrive again
// (input at its end), so a waiting getch gives up instead of hanging.
bool devpump(std::int64_t deadline);

// Entering mode 13h: show a black 320 x 200 screen. Leaving it: the text screen.
void devopen();
void devclose();

// Scanout at a retrace: show the video memory as it stands.
void devshow(const std::uint8_t* memory);
