// The terminal's picture in real pixels: lays the picture out, finds what
// changed from the damage (picture.*) and hands that to the kitty graphics
// encoder (kitty.*) or the sixel one (sixel.*). No I/O: the terminal device
// writes the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/native/terminal/kitty.h"
#include "platform/native/terminal/picture.h"
#include "platform/native/terminal/pixkind.h"
#include "platform/native/terminal/sixel.h"
#include "platform/rects.h"

// A screen of pixels as last written, and how to write the next frame.
struct pixscreen {
    pixkind kind = pixnone;
    bool synced = false;  // wrap each frame in synchronized output
    bool full = true;     // the next frame repaints everything
    bool purge = false;   // and deletes every image of ours first
    // Kitty's picture at the video's own size, scaled by the terminal: the
    // line is too thin for the full size (pixline).
    bool small = false;
    double line = -1;      // bytes a second the line carries; < 0: no limit, 0: not known
    long fullbytes = 0;    // a whole repaint at full size for this layout (0: not made yet)
    long lastbracket = 0;  // the latest frame's synchronized update
    bool fellback = false;  // full size was given up for the line since the layout
    int cols = 1, rows = 1, cellw = 1, cellh = 1;
    fit fullat{0, 0, 1, 1};  // the picture at full size
    pixpicture pic;
    kittytiles kitty;
    sixelimages sixel;
    rectplan plan;                    // the frame's blocks of picture pixels to draw again
    std::vector<std::uint8_t> drawn;  // the video memory as last drawn
    std::string ahead;                // a frame's images sent before its bracket
};

// Lays the screen out for `cols` x `rows` cells of `cellw` x `cellh` pixels
// (each at least 1): the 4:3 picture as large as fits but never larger than
// `picturemost` (sixel in cells beyond `sixelmost`: that), centred on black.
// The next frame clears the screen and sends all of it.
void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced);

// The line to the terminal carries `rate` bytes a second as its answers show
// (0: none came yet). Kitty's frames are then made small enough to pass it
// in time: at the video's own size, scaled by the terminal, until the rate is
// known and while the largest update at full size would take longer than the
// terminal may be kept waiting for one; at full size again once the line
// carries that. Without a call (tests, benchmarks): full size always.
void pixline(pixscreen& s, double rate);

// The screen's contents are lost: the next frame sends all of it again.
void pixrepaint(pixscreen& s);

// The screen may hold images of ours that `s` does not know of (a frame cut
// short by a stop, on a screen kitty kept): the next frame, in its one
// bracket, deletes every one sent before (kittypurge) and sends all of it.
void pixpurge(pixscreen& s);

// Appends the bytes that turn the screen into `memory` (320 x 200 colour
// indexes of the default palette), which differs from the memory last handed
// in at most under `changed` (frames held back add their damage to it): only
// the pixels that changed, nothing when none did. Returns the pixels sent.
long pixframe(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out);
