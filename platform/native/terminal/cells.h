// The terminal's picture: the 320 x 200 video memory as character cells (braille,
// 2 x 4 dots a cell, or half blocks or ASCII, 1 x 2), and the bytes that bring a
// screen of cells from one frame to the next. No I/O here: the terminal device
// writes the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

// Where the picture sits: `w` x `h` cells from column `x`, row `y` (0-based) of a
// `cols` x `rows` screen, `dw` x `dh` dots in all, `dx` x `dy` dots a cell.
struct placement {
    int cols, rows, x, y, w, h, dw, dh, dx, dy;
};

// The 4:3 fit (fit43) in cells of `cellw` x `cellh` pixels (0 when unknown: then
// twice as tall as wide), centred, but never larger than the least 4:3 picture
// whose dots cover every video pixel one to one. Sizes below 1 count as 1.
placement cellplace(int cols, int rows, int cellw, int cellh, bool braille);

// The video pixels (from `lo` up to but not including `hi`) that dot `i` of `n`
// covers along a side of `pixels`: a partition when dots are fewer than pixels,
// else one pixel a dot, so that no two pixels share a dot.
struct span { int lo, hi; };
span dotspan(int i, int n, int pixels);

// The characters a cell is drawn with: braille (U+2800 ...), the block elements
// (the upper and lower half, the full block: the Linux console's font has them,
// not braille), or ASCII (' . : ) where the terminal takes no UTF-8.
enum cellglyphs { asciicells, blockcells, braillecells };

// The colour escapes: 24-bit, the 256-colour cube, or the 16 colours of the
// console (SGR 30 ... 37, bright by bold, as the Linux console shows them).
enum cellcolours { colours16, colours256, colours24 };

// A column of cells: where it is at most eight pixels wide, which bytes of
// the eight from pixel column `x` each of its dot columns covers (0x80 in
// each), else 0; and each dot column's bits in a cell.
struct cellcolumn {
    int x;
    std::uint64_t dots[2];
    std::uint8_t bits[2];
};

// A row of cells: its `n` pixel rows from `y`, and at `at` in the screen's
// `rowdots`, the bits of the dot rows that cover each.
struct cellrow {
    int y, n, at;
};

// A screen of cells as last written, and the escapes that write it.
struct cellscreen {
    placement at;
    cellglyphs glyphs;
    cellcolours colours;
    bool full;                           // the next frame repaints every cell
    int curx, cury;                      // cursor, -1 when not known
    int fg;                              // foreground index set, -1 when not known
    std::vector<std::uint16_t> shown;    // per cell as on the screen: dot bits | colour index << 8
    std::vector<int> dotx, doty;         // the pixel column (row) each dot column (row) starts at, dw (dh) + 1
    std::vector<cellcolumn> columns;     // w of them
    std::vector<cellrow> cellrows;       // h of them
    std::vector<std::uint8_t> rowdots;   // per pixel row of each row of cells, its dot rows' bits
    std::vector<span> cellx, celly;      // the cells over each pixel column (row)
    std::string fgcode[256];             // the escape that sets each colour
    std::string bgcode;                  // black background
};

// Lays the screen out for `cols` x `rows` cells (see `cellplace`) drawn with
// `glyphs` in `colours`; the next frame clears the screen and draws every cell.
void cellsetup(cellscreen& s, int cols, int rows, int cellw, int cellh, cellglyphs glyphs,
               cellcolours colours);

// The screen's contents are lost (a terminal that came back): the next frame
// clears it and draws every cell from memory, whatever its damage says.
void cellrepaint(cellscreen& s);

// Appends to `out` the bytes that turn the screen into `memory` (a 320 x 200
// frame of colour indexes), which differs from the memory of the previous frame
// at most inside `changed`: the cells under it that changed, wrapped in
// synchronized output, nothing at all when none did. Returns the cells written.
int cellframe(cellscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out);

// The 256-colour entry (16 ... 255) nearest to 0xRRGGBB.
int nearest256(std::uint32_t rgb);

// The console colour (0 ... 15: SGR 30 + k, and bold from 8 on) nearest to
// 0xRRGGBB, in the console's default palette (the VGA text mode's).
int nearest16(std::uint32_t rgb);
