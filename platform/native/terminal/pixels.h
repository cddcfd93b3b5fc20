// The terminal's picture in real pixels: lays the picture out, finds what
// changed from the damage (picture.*) and hands that to the kitty graphics
// encoder (kitty.*) or the sixel one (sixel.*). No I/O: the terminal device
// writes the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/native/terminal/kitty.h"  // pixdelete among them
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
    pixpicture pic;
    kittytiles kitty;
    sixelimages sixel;
    rectplan plan;                    // the frame's blocks of picture pixels to draw again
    std::vector<std::uint8_t> drawn;  // the video memory as last drawn
};

// Lays the screen out for `cols` x `rows` cells of `cellw` x `cellh` pixels
// (each at least 1): the 4:3 picture as large as fits but never larger than
// `picturemost` (sixel in cells beyond `sixelmost`: that), centred on black.
// The next frame clears the screen and sends all of it.
void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced);

// The screen's contents are lost: the next frame sends all of it again.
void pixrepaint(pixscreen& s);

// The screen may hold images of ours that `s` does not know of (a frame cut
// short by a stop, on a screen kitty kept): the next frame, in its one
// bracket, deletes every one of them (pixdelete) and sends all of it.
void pixpurge(pixscreen& s);

// Appends the bytes that turn the screen into `memory` (320 x 200 colour
// indexes of the default palette), which differs from the memory last handed
// in at most under `changed` (frames held back add their damage to it): only
// the pixels that changed, nothing when none did. Returns the pixels sent.
long pixframe(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out);
