// The picture both pixel encoders send: where it sits on the terminal's screen,
// the pixels as last sent, and which of them changed since. No I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rects.h"
#include "platform/scale.h"

// No screen needs a larger picture: the least 4:3 one on which each video
// pixel is a whole block of output pixels (5 x 6), nothing blended.
constexpr int picturemost = 1600;

// A pixel's colour in its word of `shown` below.
constexpr std::uint32_t colourbits = 0xffffff;

// The screen of `cols` x `rows` cells of `cellw` x `cellh` pixels and the
// picture on it: `at` in the screen's pixels; `shown` and `fresh` are at.w x
// at.h, row by row; `changed` holds every fresh pixel (picture pixels).
struct pixpicture {
    int cols = 1, rows = 1, cellw = 1, cellh = 1;
    fit at{0, 0, 1, 1};
    axis ax, ay;
    // 0xRRGGBB as last drawn; the top byte is the encoder's own, 0 unless
    // it sets it (kitty: which of its images shows the pixel).
    std::vector<std::uint32_t> shown;
    std::vector<std::uint8_t> fresh;   // 1: changed, not sent yet
    std::vector<rect> changed;
    // The frame's changed pixels as the picture was drawn anew, by index:
    // those in changed[i] from freshfrom[i] on (until freshfrom[i + 1]).
    std::vector<std::uint32_t> freshat, freshfrom;
};

// Appends `\033[row;colH` for the cell at 0-based `col`, `row`.
void cursorto(std::string& out, int col, int row);

// Appends the decimal digits of `v` (at least 0).
void decimal(std::string& out, long v);
