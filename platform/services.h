// The machine as the demo sees it: a VGA in mode 13h or 03h, its retrace, and a
// keyboard. These are the only operations that reach the platform; every device
// (window, terminal, browser, memory) provides the same effects.
#pragma once

#include <cstdint>

// Switches the display: 0x13 gives a black 320 x 200 screen of colour indexes,
// 0x03 brings the text screen back. Other numbers are ignored.
void setmode(std::int16_t mode);

// Stores colour index `krasa` at (x, y) of the video memory, offset y * 320 + x.
// A position off the 320 x 200 screen writes nothing.
void putpixel(std::int16_t x, std::int16_t y, std::uint8_t krasa);

// Returns at the start of the next vertical retrace (70.086 Hz), never at the one
// in progress. Retraces missed while the caller was busy are skipped.
void wtsync();

// Waits for a keystroke and consumes one character code of it; extended keys
// deliver 0 and then a second code. Standard output is flushed first.
int getch();

// Nonzero when a character code is waiting; consumes nothing.
int kbhit();
