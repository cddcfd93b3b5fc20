#include "platform/native/window/paint.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/vga.h"

namespace {

fit pic;  // the picture's place in the window
axis ax, ay;

// The output: `base` is the picture's pixel (0, 0), `pitch` bytes a row,
// `bytes` a pixel. With `direct` they are 0xRRGGBB words the scaler draws
// into; otherwise it draws into `stage` and each rectangle is converted.
std::uint8_t* base;
long pitch;
int bytes;
bool direct;
std::vector<std::uint32_t> stage;

// The conversion: the three channels' tables ORed together, then, on a display
// with a colour map, looked up in `cube`.
std::uint32_t rmap[256], gmap[256], bmap[256];
std::uint32_t cube[64];
bool mapped;

// The video memory as the output shows it, and what waits to be drawn.
std::uint8_t onscreen[vga::size];
damage pending = [] {
    damage d;
    vga::cleardamage(d);
    return d;
}();

// What differs is drawn run by run (`runs`, a source row at a time: only the
// pixels that changed); the display is sent fewer, larger rectangles (`sent`).
// A rectangle sent costs Xvfb a request, about as much as copying a few
// hundred more pixels: at 1024 x 768 this price gave the X server's least CPU,
// with about a seventh of the requests of one a run (bench/window_measure.py).
rectplan runs{-1, vga::width, {}};
rectplan sent{256, 64, {}};
constexpr int gap = 8;  // source pixels that do not differ, taken into a run

// One channel, 8 bits wide, into the bits of `mask`: fewer bits keep the top
// ones, more repeat the value (0xAA into 10 bits is 0x2AA).
std::uint32_t channel(std::uint32_t c, std::uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = std::countr_zero(mask), bits = std::min(std::popcount(mask), 16);
    std::uint32_t v = bits >= 8 ? c << (bits - 8) | c >> (16 - bits) : c >> (8 - bits);
    return v << shift & mask;
}

// Output pixels [i0, i1] x [j0, j1] of the picture.
void draw(const std::uint8_t* memory, int i0, int i1, int j0, int j1)
{
    if (direct) {
        sharpdraw(memory, vga::palette.data(), ax, ay, i0, i1, j0, j1, reinterpret_cast<std::uint32_t*>(base),
                  pitch / 4);
        return;
    }
    sharpdraw(memory, vga::palette.data(), ax, ay, i0, i1, j0, j1, stage.data(), pic.w);
    for (int j = j0; j <= j1; ++j) {
        const std::uint32_t* from = stage.data() + static_cast<long>(j) * pic.w;
        std::uint8_t* row = base + j * pitch;
        for (int i = i0; i <= i1; ++i) {
            std::uint32_t p = paintpixel(from[i]);
            if (bytes == 4)
                reinterpret_cast<std::uint32_t*>(row)[i] = p;
            else if (bytes == 2)
                reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(p);
            else
                row[i] = static_cast<std::uint8_t>(p);
        }
    }
}

}  // namespace

void paintformat(int size, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    bytes = size;
    mapped = false;
    for (std::uint32_t c = 0; c < 256; ++c)
        rmap[c] = channel(c, r), gmap[c] = channel(c, g), bmap[c] = channel(c, b);
    direct = bytes == 4 && r == 0xff0000 && g == 0xff00 && b == 0xff;
}

void paintmapped(const std::uint32_t colours[64])
{
    bytes = 1;
    mapped = true;
    direct = false;
    std::copy(colours, colours + 64, cube);
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::uint32_t level = (c + 0x2a) / 0x55;
        rmap[c] = level << 4, gmap[c] = level << 2, bmap[c] = level;
    }
}

std::uint32_t paintpixel(std::uint32_t c)
{
    std::uint32_t p = rmap[c >> 16 & 0xff] | gmap[c >> 8 & 0xff] | bmap[c & 0xff];
    return mapped ? cube[p] : p;
}

fit paintlayout(int w, int h)
{
    pic = fit43(w, h);
    sharpaxis(ax, vga::width, pic.w);
    sharpaxis(ay, vga::height, pic.h);
    if (!direct)
        stage.assign(static_cast<std::size_t>(pic.w) * pic.h, 0);
    else
        stage = {};
    base = nullptr;
    return pic;
}

void painttarget(std::uint8_t* to, long bytesarow)
{
    base = to;
    pitch = bytesarow;
}

void paintpending(const damage& changed)
{
    vga::merge(pending, changed);
}

const std::vector<rect>& paint(const std::uint8_t* memory, bool all)
{
    planclear(sent);
    if (all) {
        std::memcpy(onscreen, memory, vga::size);
        planblock(sent, 0, 0, pic.w - 1, pic.h - 1);
        if (base)
            draw(memory, 0, pic.w - 1, 0, pic.h - 1);
    }
    damage row;
    for (int y = pending.top; y < pending.bottom && !all; ++y) {
        if (pending.lo[y] >= pending.hi[y])
            continue;
        row.top = y, row.bottom = y + 1, row.lo[y] = pending.lo[y], row.hi[y] = pending.hi[y];
        planclear(runs);
        plandiff(runs, row, memory, onscreen, ax, ay, gap);
        for (const rect& r : runs.rects) {
            if (base)
                draw(memory, r.x0, r.x1, r.y0, r.y1);
            planblock(sent, r.x0, r.y0, r.x1, r.y1);
        }
    }
    vga::cleardamage(pending);
    return sent.rects;
}
