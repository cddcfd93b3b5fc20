// The picture in the kitty graphics protocol: a grid of tile images, and above
// them layers, each the images of one frame's changed pixels (kitty.cpp); an
// image's command made in kittyimage.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/native/terminal/deflate.h"
#include "platform/native/terminal/picture.h"

// Layers on show at most, and images in them at most.
constexpr int kittylayers = 32, kittypieces = 256;

// The highest z a layer takes: then the picture goes again as new tiles.
constexpr int kittyzmost = 1 << 30;

// One image of a layer: its rectangle of picture pixels, its id, and its
// opaque pixels (elsewhere what is beneath shows): their indexes in the
// picture, ascending, and their colours.
struct kittypiece {
    rect r;
    int id;
    std::vector<std::uint32_t> at, px;
};

// The images of one frame, placed above the tiles and the older layers at z.
struct kittylayer {
    int z = 0;          // 0: no layer
    long visible = 0;   // its pixels on top
    long fresh = 0;     // of those, the ones the frame at hand changed
    long core = 0;      // its pixels that were fresh when sent
    bool suspect = false;  // one below it went: it may show nothing new
    rect box{0, 0, -1, -1};  // around its images
    std::vector<kittypiece> pieces;
};

// The tiles and layers on show and the buffers that send them.
struct kittytiles {
    int tilew = 1, tileh = 1;        // a tile in pixels (edge ones smaller)
    int tilecols = 0, tilerows = 0;  // tiles across and down
    int spancols = 0, spanrows = 0;  // one tile the terminal scales over these cells (0: tiles as large as sent)
    int set = 0;                     // the set of image ids on show
    int placed = 0;                  // tiles of that set on show, 0 when none
    int nudge = 0;                   // where the hidden cursor went last
    std::vector<rectplan> plans;     // per tile, the rectangles of its fresh pixels
    std::vector<std::uint8_t> raw;   // an image's pixels as sent
    std::vector<std::uint32_t> above;  // transparent: the row above the first
    std::string packed, text;        // deflated, then in base64
    pixmade<std::string> made;       // layers' images sent, in base64
    zipwork zip;
    // What the tiles show and the tiles' pixels to send. Which image shows
    // each picture pixel (0 a tile, 1 + i layer i) is the top byte of its
    // word in the picture's `shown`, beside its colour: read with it.
    std::vector<std::uint32_t> base;
    std::vector<std::uint8_t> basefresh;
    std::vector<std::uint32_t> baserow;  // each row's pixels of the tiles not black
    std::vector<rect> basechanged;
    kittylayer layers[kittylayers];
    int zlast = 0;                   // the newest layer's z
    std::vector<int> ids;            // image ids free for layers
    std::vector<std::vector<std::uint32_t>> spare;  // deleted images' pixel lists
    int reviewnext = 0;              // the layer looked at next for showing nothing new
    std::vector<bool> sent;          // by id, from the first tile's: ever sent
    int sentcount = 0;               // of those, the ones sent
    std::vector<rect> pieces;        // new layers' rectangles
    std::vector<int> group;          // each one's group: the first rectangle in it
    struct under {
        const kittypiece* image;
        int z;
        std::uint8_t owner;  // its layer, as ownerof gives it
        std::size_t next;    // its first pixel not passed yet
    };
    std::vector<under> beneath, below;  // images beneath a layer, and one of its images
};

// The grid of tiles for the picture `p`; with `spancols` and `spanrows`
// (above 0), one tile that kitty scales over that many cells from the
// picture's top left, which must be a cell's (kitty 0.26.5 scales by the
// nearest pixel: the picture's pixels stay whole, each a block).
void kittylayout(kittytiles& k, const pixpicture& p, int spancols, int spanrows);

// The whole of `p.shown` as a new set of tiles: their pixels to `ahead`, sent
// without a placement (kitty keeps such an image, showing nothing, until it is
// placed), then in `out` each placed at its pixel offset in its cell, the old
// set and every layer deleted; nothing is fresh after. `ahead` may be `out`.
void kittyfull(kittytiles& k, pixpicture& p, std::string& ahead, std::string& out);

// The fresh pixels under `p.changed` as a new layer (unchanged pixels in its
// images transparent, so that what is beneath shows); a layer whose pixels
// the frame mostly puts back as they were beneath it is deleted instead.
// Nothing is fresh after. Returns the pixels the images sent cover.
long kittyedits(kittytiles& k, pixpicture& p, std::string& out);

// The deletes of every image sent so far (k.sentcount of them), by id (other
// programs' images stay), but with `keep` the tiles on show: for a screen
// that may show any of them (kitty keeps an alternate screen's images over a
// stop, and one cut short), and on the way out.
void kittypurge(const kittytiles& k, bool keep, std::string& out);

// The images on show: tiles and the layers' images.
long kittyimages(const kittytiles& k);
