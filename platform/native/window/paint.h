// The window's pixels, whatever carries them to the display (SDL's window
// surface, an image shared with the X server): where the 4:3 picture lies in
// the window, the palette's colours as the display's pixels, and drawing only
// what the scanouts changed. Used by the window device and the screensaver.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/device.h"
#include "platform/rects.h"
#include "platform/scale.h"

// Pixels `bytes` wide (1, 2 or 4), each channel in the bits of its mask.
void paintformat(int bytes, std::uint32_t rmask, std::uint32_t gmask, std::uint32_t bmask);

// An 8-bit display with a colour map: `cube` holds its pixels for the 64
// colours of 0x00, 0x55, 0xAA and 0xFF a channel, red * 16 + green * 4 + blue.
void paintmapped(const std::uint32_t cube[64]);

// The display's pixel nearest to 0xRRGGBB.
std::uint32_t paintpixel(std::uint32_t rgb);

// A window of w x h pixels: the picture's place in it. Until painttarget, there
// is nothing to draw into.
fit paintlayout(int w, int h);

// The pixels to draw into: `base` is the picture's pixel (0, 0), `pitch` bytes
// a row. Until the next paint with `all`, what they hold is unknown.
void painttarget(std::uint8_t* base, long pitch);

// The scanout's damage, added to what waits to be drawn.
void paintpending(const damage& changed);

// Draws the picture from `memory`: all of it, or the rectangles around what
// waits and differs from what was drawn; nothing waits then. Returns the
// rectangles drawn, in picture pixels, for the caller to send to the display.
const std::vector<rect>& paint(const std::uint8_t* memory, bool all);
