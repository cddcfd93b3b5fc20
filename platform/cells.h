// The terminal's picture: the 320 x 200 video memory as character cells (braille,
// 2 x 4 dots a cell, or ASCII, 1 x 2), and the bytes that bring a screen of cells
// from one frame to the next. No I/O here: the terminal device writes the bytes.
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

// The largest picture of 4:3 shape that fits, centred. `cellw` x `cellh` is a
// cell's size in pixels, 0 when unknown (then cells are taken as twice as tall as
// wide). Any size from 1 x 1 up; sizes below 1 count as 1.
placement place(int cols, int rows, int cellw, int cellh, bool braille);

// The video pixels (from `lo` up to but not including `hi`) that dot `i` of `n`
// covers along a side of `pixels`: a partition when dots are fewer than pixels,
// else one pixel a dot, so that no two pixels share a dot.
struct span { int lo, hi; };
span cover(int i, int n, int pixels);

// A screen of cells as last written, and how to write the next frame.
struct cellscreen {
    placement at;
    bool braille, truecolor;
    bool full;                           // the next frame repaints every cell
    int curx, cury;                      // cursor, -1 when not known
    int fg;                              // foreground index set, -1 when not known
    std::vector<std::uint16_t> shown;    // per cell as on the screen: dot bits | colour index << 8
    // The video memory in 64-byte blocks: those not all zero now and last time,
    // and copies of them back to back; the 8-byte words that changed, and how.
    std::vector<int> lit, waslit;
    int nwaslit;
    std::vector<std::uint8_t> litcopy, waslitcopy;
    std::vector<int> changes;
    std::vector<std::uint64_t> diffs;
    std::vector<std::uint8_t> dirty;     // per cell: under a pixel that changed
    std::vector<span> marked;            // per row of cells: the columns that may be dirty
    std::vector<span> xcells, ycells;    // per pixel column / row: the cells that show it
    // Per cell column (row): its pixel columns (rows) `xat` from `xfrom[c]` to
    // `xfrom[c + 1]`, each with the bits of the cell's dots that show it.
    std::vector<int> xfrom, yfrom;
    std::vector<std::uint16_t> xat, yat;
    std::vector<std::uint8_t> xbits, ybits;
    // Per cell column whose pixels fit in 8 bytes of a row: where they start
    // (-1 where they do not fit), and the bytes of its left and right dots.
    std::vector<int> wx;
    std::vector<std::uint64_t> wmask;
    std::string fgcode[256];             // the escape that sets each colour
    std::string bgcode;                  // black background
};

// Lays the screen out for `cols` x `rows` cells (see `place`) with 24-bit or
// 256-colour escapes; the next frame clears the screen and draws every cell.
void cellsetup(cellscreen& s, int cols, int rows, int cellw, int cellh, bool braille,
               bool truecolor);

// The screen's contents are lost (a terminal that came back): repaint all of it.
void cellrepaint(cellscreen& s);

// Appends to `out` the bytes that turn the screen into `memory` (a 320 x 200
// frame of colour indexes): only cells that changed, wrapped in synchronized
// output, nothing at all when no cell changed. Returns the number of cells written.
int cellframe(cellscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out);

// The 256-colour entry (16 ... 255) nearest to 0xRRGGBB.
int nearest256(std::uint32_t rgb);
