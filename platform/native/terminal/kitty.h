// The picture in the kitty graphics protocol: a grid of tile images, later
// only the pixels that changed, as edits of the tiles they fall in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/native/terminal/deflate.h"
#include "platform/native/terminal/picture.h"

// The tiles on show and the buffers that send them.
struct kittytiles {
    int tilew = 1, tileh = 1;        // a tile in pixels (edge ones smaller)
    int tilecols = 0, tilerows = 0;  // tiles across and down
    int set = 0;                     // the set of image ids on show
    int placed = 0;                  // tiles of that set on show, 0 when none
    int nudge = 0;                   // where the hidden cursor went last
    std::vector<rectplan> plans;     // per tile, the rectangles of its fresh pixels
    std::vector<std::uint8_t> raw;   // an image's pixels as sent
    std::vector<std::uint32_t> above;  // transparent: the row above the first
    std::string packed, text;        // deflated, then in base64
    zipwork zip;
};

// The grid of tiles for the picture `p`.
void kittylayout(kittytiles& k, const pixpicture& p);

// The whole of `p.shown` as a new set of tiles, each placed at its pixel
// offset in its cell, then the old set deleted; nothing is fresh after.
void kittyfull(kittytiles& k, pixpicture& p, std::string& out);

// The fresh pixels under `p.changed` as edits of the tiles (unchanged pixels
// in them transparent, so that the tile keeps them); they are fresh no more.
// Returns the pixels the edits cover.
long kittyedits(kittytiles& k, pixpicture& p, std::string& out);
