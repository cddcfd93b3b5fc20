/*
 * Draws lines on the in-memory device and compares the set of lit pixels with what is expected.
 * Every check goes through one helper that starts from a fresh device, so no case sees another's
 * pixels. Fixed cases pin the exact rounding, a ring of end points covers the slopes, and the last
 * test covers the screen's edges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "platform/vga.h"
#include "raster/line.h"

namespace {

using point = std::pair<int, int>;

// Being a set, the result shows neither the order of plotting nor a pixel set twice.
std::set<point> draw(int a, int b, int c, int d)
{
    memdev::reset();
    setmode(0x13);
    line(a, b, c, d, 1);
    std::set<point> lit;
    for (int i = 0; i < vga::size; ++i)
        if (memdev::memory()[i])
            lit.emplace(i % 320, i / 320);
    return lit;
}

TEST(Line, SetsExactlyThePixelsOfEachCase)
{
    // At x = 2 the line from 0,0 to 4,1 is halfway between rows, and the tie goes towards the end
    // point: row 1 forwards, row 0 backwards.
    struct { int a, b, c, d; std::set<point> want; } cases[] = {
        {0, 0, 0, 0, {{0, 0}}},
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}, {0, 0}}},  // not the reverse of the above
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {3, 3, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {10, 10, 7, 10, {{10, 10}, {9, 10}, {8, 10}, {7, 10}}},
        {10, 10, 12, 5, {{10, 10}, {10, 9}, {11, 8}, {11, 7}, {12, 6}, {12, 5}}},
        {12, 5, 10, 10, {{12, 5}, {12, 6}, {11, 7}, {11, 8}, {10, 9}, {10, 10}}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(draw(k.a, k.b, k.c, k.d), k.want) << k.a << "," << k.b << " to " << k.c << "," << k.d;
}

// From a centre to every point of a ring: all eight octants, both axes, the
// diagonals. One pixel per unit of the major axis, both ends included.
TEST(Line, OnePixelPerMajorStepInEveryOctant)
{
    constexpr int cx = 160, cy = 100, r = 13;
    for (int ex = cx - r; ex <= cx + r; ++ex)
        for (int ey = cy - r; ey <= cy + r; ++ey) {
            // Keeps only the square's border, so the longer axis always spans 13 and each line has
            // 14 pixels.
            if (std::abs(ex - cx) != r && std::abs(ey - cy) != r)
                continue;
            for (bool outward : {true, false}) {
                auto [a, b, c, d] = outward ? std::tuple(cx, cy, ex, ey) : std::tuple(ex, ey, cx, cy);
                auto lit = draw(a, b, c, d);
                int u = std::abs(c - a), v = std::abs(d - b), major = std::max(u, v);
                SCOPED_TRACE(testing::Message() << a << "," << b << " to " << c << "," << d);
                ASSERT_EQ(static_cast<int>(lit.size()), major + 1);
                EXPECT_TRUE(lit.count({a, b}) && lit.count({c, d}));
                std::set<int> along;
                // As many distinct major coordinates as pixels means no step has two and none is
                // skipped.
                for (auto [x, y] : lit)
                    along.insert(u > v ? x : y);
                EXPECT_EQ(static_cast<int>(along.size()), major + 1);
            }
        }
}

TEST(Line, PixelsOffTheScreenAreDropped)
{
    auto lit = draw(-5, 100, 5, 100);
    EXPECT_EQ(lit, (std::set<point>{{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 100}, {5, 100}}));
    // Only x = 315 to 319 are on the screen; x = 320 in row 199 would be offset 64,000, just past
    // the video memory.
    EXPECT_EQ(draw(315, 199, 325, 199).size(), 5u);
    EXPECT_EQ(draw(0, 190, 0, 230).size(), 10u);
}

}  // namespace
