// A desktop window as the display, when one can be opened.
#pragma once

#include <cstdint>

// Mode 13h in a window: false when no display is reachable or no window
// device was built.
bool winopen();
void winclose();
void winshow(const std::uint8_t* memory);

// Waits until `deadline` or a window event, pushing a key code for each key
// press (and collecting the terminal's keys too); false never.
bool winpump(std::int64_t deadline);
