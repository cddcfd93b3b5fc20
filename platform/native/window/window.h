// A desktop window as the display, when one can be opened. The console (the
// terminal the program was started from) stays the keyboard too.
#pragma once

#include <cstdint>

#include "platform/device.h"

// Mode 13h in a window: false when no display is reachable or no window
// device was built.
bool winopen();
void winclose();

// Scanout: the rectangles under `changed` drawn and sent to the display.
void winshow(const std::uint8_t* memory, const damage& changed);

// The display connection's descriptor to wait on while the window is open, or
// -1 (then wincollect is called at least every few milliseconds).
int winfd();

// Takes the window's events: key presses into the key queue, closing the
// window as Esc, exposure and resizing redrawn at the next scanout. `heard`:
// the caller's wait saw winfd readable (without it, only what was read already).
void wincollect(bool heard);
