// The rectangles a device sends from what changed: blocks of output pixels
// that must be drawn again, gathered into few rectangles for a device that
// pays for each rectangle it sends (a command, a request, a put).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/device.h"
#include "platform/scale.h"
#include "platform/vga.h"

// Output pixels x0 ... x1 by y0 ... y1, both ends included.
struct rect {
    int x0, y0, x1, y1;
};

// The least rectangle that holds both.
inline rect unite(const rect& a, const rect& b)
{
    return {a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1, a.y1 > b.y1 ? a.y1 : b.y1};
}

// The two share a pixel.
inline bool overlap(const rect& a, const rect& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// A block joins the rectangle that it adds fewest pixels to, when the union
// holds at most `cost` pixels more than the two apart (`cost`: one more
// rectangle's price in pixels); it never makes more than `most` rectangles
// (then it joins the cheapest). Every pixel of every block is in `rects`.
// With `recent`, a block tries only the newest `recent` rectangles: blocks
// that come top to bottom rarely join one far above.
struct rectplan {
    long cost = 0;
    std::size_t most = 1;
    std::vector<rect> rects;
    std::size_t recent = 0;  // 0: all
};

// Forgets the rectangles, keeping cost and most.
void planclear(rectplan& p);

// Adds a block; an empty one (x1 < x0 or y1 < y0) adds nothing. Blocks may come
// in any order; top to bottom gives the fewest pixels.
void planblock(rectplan& p, int x0, int y0, int x1, int y1);

// Every output pixel that reads a source pixel under `d`, the 320 x 200 screen
// enlarged by the two axes.
void plandamage(rectplan& p, const damage& d, const axis& ax, const axis& ay);

// Source columns x0 ... x1 of a row, both ends included.
struct run {
    std::int16_t x0, x1;
};

// Room for the runs diffrow finds in a row, with `gap` at least 0.
constexpr int runroom(int gap) { return vga::width / (gap + 1) + 1; }

// The columns of source row y under `d` whose value in `memory` differs from
// `was`, as runs left to right, runs less than `gap` apart as one, into `out`
// (room for runroom(gap)); `was` is brought up to date there. Returns how many.
int diffrow(const damage& d, int y, const std::uint8_t* memory, std::uint8_t* was, int gap, run* out);

// Every output pixel that reads a source pixel under `d` whose value in
// `memory` differs from `was`, runs of such pixels less than `gap` apart as
// one; `was` (the video memory as the device last drew it) is brought up to
// date, and read and written only under `d`.
void plandiff(rectplan& p, const damage& d, const std::uint8_t* memory, std::uint8_t* was, const axis& ax,
              const axis& ay, int gap);
