#include "platform/native/window/paint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "platform/vga.h"

namespace {

fit pic;  // the picture's place in the window
axis ax, ay;
std::vector<int> alone;  // for each source row, an output row that reads it alone, or -1

// The output: `base` is the picture's pixel (0, 0), `pitch` bytes a row,
// `bytes` a pixel. With `direct` they are 0xRRGGBB words as the scaler draws
// them; otherwise converted. The scaler draws a row into `stage` (output
// column i at stage[i]), from which the rows that read the same are copied.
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

// What differs is drawn output row by output row, only the pixels that read
// a source pixel that changed (its runs, `found`, source row by source row);
// the display is sent fewer, larger rectangles (`sent`). A rectangle sent
// costs Xvfb a request, about as much as copying a few hundred more pixels: at
// 1024 x 768 this price gave the X server's least CPU, with about a seventh
// of the requests of one a run (bench/window_measure.py). The blocks come top
// to bottom, two segments' at a time: one joins one of the last few.
constexpr int gap = 8;  // source pixels that do not differ, taken into a run
run found[vga::height][runroom(gap)];
int runs[vga::height];
rectplan sent{256, 64, {}, 4};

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

// Output pixels [i0, i1] of row j of the picture.
void draw(const std::uint8_t* memory, int i0, int i1, int j)
{
    std::uint8_t* row = base + j * pitch;
    sharprow(memory, vga::palette.data(), ax, ay, i0, i1, j, stage.data() + i0);
    if (direct) {
        std::memcpy(row + i0 * 4L, stage.data() + i0, static_cast<std::size_t>(i1 - i0 + 1) * 4);
        return;
    }
    for (int i = i0; i <= i1; ++i) {
        std::uint32_t p = paintpixel(stage[i]);
        if (bytes == 4)
            reinterpret_cast<std::uint32_t*>(row)[i] = p;
        else if (bytes == 2)
            reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(p);
        else
            row[i] = static_cast<std::uint8_t>(p);
    }
}

// Output pixels [i0, i1] of row j as row j - 1 holds them, drawn last. From
// `stage`, not from the row above: its lines are seldom in the caches, and a
// copy would wait for the stores into them to reach memory.
void copyup(int i0, int i1, int j)
{
    std::uint8_t* row = base + j * pitch + i0 * bytes;
    const void* above = direct ? static_cast<const void*>(stage.data() + i0) : row - pitch;
    std::memcpy(row, above, static_cast<std::size_t>(i1 - i0 + 1) * bytes);
}

// The output columns of the runs of source rows a and b (a again, or the row
// below), merged left to right where they touch, into `spans`; how many.
int columns(int a, int b, rect* spans)
{
    const run *p = found[a], *pe = p + runs[a], *q = found[b], *qe = a == b ? q : q + runs[b];
    int n = 0;
    while (p < pe || q < qe) {
        const run& r = q == qe || (p < pe && p->x0 <= q->x0) ? *p++ : *q++;
        int i0 = ax.first[r.x0], i1 = ax.last[r.x1];
        if (n && i0 <= spans[n - 1].x1 + 1)
            spans[n - 1].x1 = std::max(spans[n - 1].x1, i1);
        else
            spans[n++] = {i0, 0, i1, 0};
    }
    return n;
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
    stage.assign(static_cast<std::size_t>(pic.w), 0);
    alone.assign(vga::height, -1);
    for (int j = pic.h - 1; j >= 0; --j)
        if (!ay.weight[j])
            alone[ay.tap[j]] = j;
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
        for (int j = 0; j < pic.h && base; ++j)
            if (j && asbefore(ay, j))
                copyup(0, pic.w - 1, j);
            else
                draw(memory, 0, pic.w - 1, j);
        vga::cleardamage(pending);
        return sent.rects;
    }
    int top = vga::height, bottom = -1;  // the source rows with runs
    std::fill(runs, runs + vga::height, 0);
    for (int y = std::max(pending.top, 0); y < std::min(pending.bottom, vga::height); ++y) {
        runs[y] = pending.lo[y] < pending.hi[y] ? diffrow(pending, y, memory, onscreen, gap, found[y]) : 0;
        if (runs[y]) {
            top = std::min(top, y), bottom = y;
            for (const run& r : std::span(found[y], runs[y]))
                planblock(sent, ax.first[r.x0], ay.first[y], ax.last[r.x1], ay.last[y]);
        }
    }
    vga::cleardamage(pending);
    if (!base || bottom < 0)
        return sent.rects;
    // A row reads source row a, or blends it with the one below; a row that
    // reads what the one above read is copied from it. A row that blends two
    // rows drawn alone (0xRRGGBB) is mixed from them once they are drawn.
    rect spans[2 * runroom(gap)];
    int n = 0, later[vga::height * 2], blends = 0;
    for (int j = ay.first[top], end = ay.last[bottom], drawn = -1; j <= end; ++j) {
        int a = ay.tap[j], b = ay.weight[j] ? a + 1 : a;
        if (!runs[a] && !runs[b])
            continue;
        if (drawn == j - 1 && asbefore(ay, j)) {
            for (const rect& s : std::span(spans, n))
                copyup(s.x0, s.x1, j);
        } else if (direct && a != b && alone[a] >= 0 && alone[b] >= 0 && blends < std::ssize(later)) {
            later[blends++] = j;
            continue;
        } else {
            n = columns(a, b, spans);
            for (const rect& s : std::span(spans, n))
                draw(memory, s.x0, s.x1, j);
        }
        drawn = j;
    }
    for (int j : std::span(later, blends)) {
        int a = ay.tap[j];
        auto row = [](int k) { return reinterpret_cast<std::uint32_t*>(base + k * pitch); };
        n = columns(a, a + 1, spans);
        for (const rect& s : std::span(spans, n))
            sharpblend(row(alone[a]), row(alone[a + 1]), ay.weight[j], s.x0, s.x1, row(j));
    }
    return sent.rects;
}
