/*
 * Draws one segment ahead and erases one behind each frame, reading both curves from tables built
 * beforehand.
 */
#include "figure/trail.h"

#include "platform/services.h"
#include "raster/line.h"

namespace {
constexpr float step = 0.01f;
constexpr std::int16_t cik = trailfirst;
constexpr std::int16_t last = trailfirst + trailcycle - 1;
}  // namespace

// Sines of 1 and -1 land on columns 3 and 297.
std::int16_t mapx(float v) { return static_cast<std::int16_t>(150.0f - 147.0 * v); }
std::int16_t mapy(float v) { return static_cast<std::int16_t>(100.0f - 97.0 * v); }

void trailinit(trail& t)
{
    calculate(5, 13, step, t.sin1, t.sin2);
    calculate(2, 11, step, t.sin3, t.sin4);
    t.l = cik;
}

void trailstep(trail& t)
{
    std::int16_t x1 = mapx(t.sin1[t.l]), y1 = mapy(t.sin2[t.l]);
    std::int16_t x2 = mapx(t.sin3[t.l]), y2 = mapy(t.sin4[t.l]);
    std::int16_t k = t.l - cik;
    std::int16_t x3 = mapx(t.sin1[k]), y3 = mapy(t.sin2[k]);
    std::int16_t x4 = mapx(t.sin3[k]), y4 = mapy(t.sin4[k]);
    wtsync();
    line(x1, y1, x2, y2, 1);
    line(x3, y3, x4, y4, 0);
    // Entries 631 to 638 repeat 3 to 10, so segments still showing at the wrap are erased later
    // through low indexes.
    if (++t.l > last)
        t.l = cik;
}
