#include "platform/rects.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "platform/vga.h"

namespace {

long area(const rect& r) { return long(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1); }


// Source columns x0 ... x1 of row y through the axes, when any output pixel reads them.
void source(rectplan& p, const axis& ax, const axis& ay, int x0, int x1, int y)
{
    planblock(p, ax.first[x0], ay.first[y], ax.last[x1], ay.last[y]);
}

}  // namespace

void planclear(rectplan& p) { p.rects.clear(); }

void planblock(rectplan& p, int x0, int y0, int x1, int y1)
{
    if (x1 < x0 || y1 < y0)
        return;
    // The rectangle this block adds fewest pixels to; the union of overlapping
    // ones can cost less than nothing. A rectangle that holds the block grows
    // by nothing, which none can beat.
    std::size_t n = p.rects.size(), from = p.recent && n > p.recent ? n - p.recent : 0, best = n;
    long grow = 0;
    for (std::size_t k = from; k < n; ++k) {
        const rect& r = p.rects[k];
        long w = std::max(r.x1, x1) - std::min(r.x0, x0) + 1, h = std::max(r.y1, y1) - std::min(r.y0, y0) + 1;
        long g = w * h - area(r);
        if (best == n || g < grow)
            best = k, grow = g;
        if (g == 0)
            break;
    }
    rect b{x0, y0, x1, y1};
    if (best < n && (grow - area(b) <= p.cost || n >= std::max<std::size_t>(p.most, 1)))
        p.rects[best] = unite(p.rects[best], b);
    else
        p.rects.push_back(b);
}

void plandamage(rectplan& p, const damage& d, const axis& ax, const axis& ay)
{
    for (int y = std::max(d.top, 0); y < std::min(d.bottom, vga::height); ++y)
        if (d.lo[y] < d.hi[y])
            source(p, ax, ay, std::max<int>(d.lo[y], 0), std::min<int>(d.hi[y], vga::width) - 1, y);
}

int diffrow(const damage& d, int y, const std::uint8_t* memory, std::uint8_t* was, int gap, run* out)
{
    const std::uint8_t* now = memory + y * vga::width;
    std::uint8_t* then = was + y * vga::width;
    int n = 0;
    for (int x = std::max<int>(d.lo[y], 0), end = std::min<int>(d.hi[y], vga::width); x < end;) {
        if (x + 8 <= end) {  // eight columns a step to the first that differs
            std::uint64_t a, b;
            std::memcpy(&a, now + x, 8);
            std::memcpy(&b, then + x, 8);
            if (a == b) {
                x += 8;
                continue;
            }
            x += (std::endian::native == std::endian::little ? std::countr_zero(a ^ b) : std::countl_zero(a ^ b)) / 8;
        } else if (now[x] == then[x]) {
            ++x;
            continue;
        }
        int x0 = x, x1 = x;  // a run: [x0, x1] and what differs within `gap` of it
        for (; x < end && x <= x1 + gap; ++x)
            if (now[x] != then[x]) {
                x1 = x;
                then[x] = now[x];
            }
        x = x1 + 1;
        out[n++] = {static_cast<std::int16_t>(x0), static_cast<std::int16_t>(x1)};
    }
    return n;
}

void plandiff(rectplan& p, const damage& d, const std::uint8_t* memory, std::uint8_t* was, const axis& ax,
              const axis& ay, int gap)
{
    run runs[runroom(0)];
    for (int y = std::max(d.top, 0); y < std::min(d.bottom, vga::height); ++y)
        for (int k = 0, n = diffrow(d, y, memory, was, std::max(gap, 0), runs); k < n; ++k)
            source(p, ax, ay, runs[k].x0, runs[k].x1, y);
}
