// The picture in sixel: only the pixels that changed, in runs of one colour
// in each band of six rows, every other pixel left as it is on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/native/terminal/picture.h"

// An image in the last text row scrolls the screen in foot and mlterm (the
// cursor goes below it), unless the cursor stays beside images: on while
// the picture is up, off on the way out (xterm does not scroll either way).
constexpr char sixelenter[] = "\033[?8452h", sixelleave[] = "\033[?8452l";

// An image's width and height at most in pixels (xterm draws no more by default).
constexpr int sixelmost = 1000;

// A colour as a terminal's register holds it (whole percents of each channel).
struct sixelcolour {
    std::uint32_t key;  // the percents, 0xRRGGBB
    int band;           // the band that last used it, its index in that band
    int inband;
    int image, reg;     // the image that last defined it, its register there
};

// Dots of one colour drawn together: sorted[from ... to) of sixelimages, colour in band.
struct sixelpiece {
    int colour;
    std::size_t from, to;
};

// A run of cells along a row of cells that a frame draws whole, as one
// image: cells col0 ... col1 of row `row`; their pixels, as shown, are
// sixelimages::pixels from `at` on, row by row.
struct sixelrun {
    std::uint32_t row, col0, col1, at;
};

// What the bands are gathered in, kept from frame to frame.
struct sixelimages {
    // The terminal keeps what the screen shows under an image's holes, pixel
    // by pixel (xterm): only the changed pixels are drawn. Elsewhere every
    // pixel of each cell that changed is drawn (mlterm keeps what is under
    // a hole only where a whole cell is one).
    bool holes = false;
    std::vector<std::uint64_t> cells;  // the frame's changed cells, row << 32 | column
    std::vector<sixelrun> runs;
    std::vector<std::uint32_t> pixels;
    std::vector<sixelcolour> colours;  // a hash of colours by key
    std::size_t filled = 0;
    std::vector<rect> byrow;           // the frame's rectangles by their top rows
    std::vector<std::uint32_t> used;   // the band's colours' keys, by first use
    std::vector<std::uint64_t> dots;   // the band's dots: colour in band << 40 | column << 3 | row
    std::vector<std::uint64_t> sorted; // the same by colour, then column
    std::vector<int> count, next;      // where each colour's dots start in `sorted`
    std::vector<sixelpiece> pieces;    // the band's pieces
    std::vector<std::uint64_t> order;  // first column << 32 | piece, by first column
    int band = 0, image = 0;           // counters that mark the hash's entries as current
    // Frames drawn: their images and the pixels they drew, by what changed.
    struct frame {
        std::string text;
        long drawn;
    };
    pixmade<frame> made;
    std::vector<std::uint32_t> keycolours;  // the fresh pixels' colours, keyed with them
};

// Draws the fresh pixels under `p.changed` (they are fresh no more) as sixel
// images, none of which scrolls the screen: with `work.holes` those pixels
// alone, else every pixel of the cells that hold them. Returns the pixels drawn. A frame
// whose fresh pixels are all listed in `p.freshat` (not a repaint), made
// before, is sent as it was then.
long sixeldraw(sixelimages& work, pixpicture& p, std::string& out);

// The 8-bit channel value a terminal shows for `c` (registers hold whole percents).
int sixellevel(int c);
