// The terminal's picture in real pixels: the kitty graphics protocol or sixel.
// No I/O here: the terminal device writes the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/scale.h"

enum pixkind { pixnone, pixkitty, pixsixel };

// A screen of pixels as last written, and how to write the next frame.
struct pixscreen {
    pixkind kind = pixnone;
    int cols = 0, rows = 0, cellw = 0, cellh = 0;
    bool synced = false;             // wrap each frame in synchronized output
    fit at {};                       // the picture in the screen's pixels
    axis ax, ay;
    bool full = true;                // the next frame repaints everything
    int tilew = 1, tileh = 1;        // kitty: the picture's tiles in pixels (edge ones smaller)
    int tilecols = 0, tilerows = 0;  // kitty: the tiles across and down
    int set = 0;                     // kitty: the set of image ids on show
    int placed = 0;                  // kitty: tiles of that set on show, 0 when none
    int nudge = 0;                   // kitty: where the hidden cursor went last
    std::vector<std::uint32_t> shown;   // the picture as sent, 0xRRGGBB, at.w x at.h
    std::vector<std::uint8_t> dirty;    // sixel: per cell, to be drawn again
    std::vector<std::uint8_t> fresh;    // sixel: per pixel, changed since last sent
    std::vector<std::uint32_t> scratch;
    std::vector<std::uint8_t> index;    // sixel: a region's pixels as colour registers
    std::string bytes, packed;
};

// Lays the screen out for `cols` x `rows` cells of `cellw` x `cellh` pixels
// (each at least 1): the 4:3 picture as large as fits, centred on black. The
// next frame clears the screen and sends all of it.
void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced);

// The screen's contents are lost: the next frame sends all of it again.
void pixrepaint(pixscreen& s);

// Appends the bytes that turn the screen into `memory` (320 x 200 colour
// indexes of the default palette), which differs from the last frame at most
// under `changed`: only what changed, nothing when nothing did. Returns the
// number of pixels sent.
long pixframe(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out);

// Kitty: the bytes that delete every image this device may have shown (every
// tile of both id sets, by id: other programs' images stay).
extern const char* const pixdelete;

// Sixel colour registers hold whole percents: the 8-bit channel value a
// terminal shows for `c`.
int sixellevel(int c);
