// The terminal's screen as the display of mode 13h, when no window opens: the
// alternate screen, the picture in character cells, the text screen back after.
#pragma once

#include <cstdint>

#include "platform/device.h"

// False, with the reason on standard error, when the terminal cannot draw (not
// a terminal, or one that cannot move the cursor).
bool termopen();
void termclose();

// Scanout: the cells under `changed` that differ from the screen.
void termshow(const std::uint8_t* memory, const damage& changed);

// The screen's contents are lost (the terminal came back), or it has a new
// size: the next scanout lays it out again and repaints every cell.
void termrepaint(bool relayout);
