/*
 * Steps one pixel at a time along the longer extent, an integer error term choosing straight or
 * diagonal moves.
 */
#include "raster/line.h"

#include <cstdlib>

#include "platform/services.h"

std::int16_t sgn(std::int32_t a) { return a > 0 ? 1 : a < 0 ? -1 : 0; }

void line(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d, std::uint8_t col)
{
    std::int16_t u = c - a, v = d - b;
    std::int16_t d1x = sgn(u), d1y = sgn(v);
    std::int16_t d2x = sgn(u), d2y = 0;
    std::int16_t m = std::abs(u), n = std::abs(v);
    if (!(m > n)) {
        d2x = 0;
        d2y = sgn(v);
        m = std::abs(v);
        n = std::abs(u);
    }
    std::int16_t s = m / 2;
    // Equal ends give m = 0, so one pixel is still set.
    for (std::int16_t i = 0; i <= m; ++i) {
        putpixel(a, b, col);
        s += n;
        // For (0,0)-(5,2), s goes 2, 4, 6: the second step is diagonal, to (2,1), and leaves s at
        // 1.
        if (s >= m) {
            s -= m;
            a += d1x;
            b += d1y;
        } else {
            a += d2x;
            b += d2y;
        }
    }
}
