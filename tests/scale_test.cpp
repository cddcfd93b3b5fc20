// platform/scale: the 4:3 fit and the sharp enlargement checked against the
// rules their contracts state, worked out here without the module's arithmetic
// (rectangles by hand, sample positions in floating point).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "platform/scale.h"
#include "platform/vga.h"

namespace {

TEST(Scale, Fit43IsTheLargest43RectangleCentred)
{
    struct { int w, h, uw, uh; fit want; } cases[] = {
        {640, 480, 1, 1, {0, 0, 640, 480}},      // 4:3 already
        {320, 240, 1, 1, {0, 0, 320, 240}},
        {1600, 1200, 1, 1, {0, 0, 1600, 1200}},
        {320, 200, 1, 1, {26, 0, 267, 200}},     // 16:10: bars left and right
        {640, 400, 1, 1, {53, 0, 533, 400}},
        {1920, 1080, 1, 1, {240, 0, 1440, 1080}},
        {800, 300, 1, 1, {200, 0, 400, 300}},
        {100, 500, 1, 1, {0, 212, 100, 75}},     // tall: bars above and below
        {80, 25, 1, 2, {6, 0, 67, 25}},          // terminal cells twice as tall as wide
        {80, 50, 2, 1, {23, 0, 33, 50}},         // units twice as wide as tall
        {0, -5, 1, 1, {0, 0, 1, 1}},             // below 1 counts as 1
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " units " + std::to_string(c.uw) + ":" +
                     std::to_string(c.uh));
        fit f = fit43(c.w, c.h, c.uw, c.uh);
        EXPECT_EQ(f.x, c.want.x);
        EXPECT_EQ(f.y, c.want.y);
        EXPECT_EQ(f.w, c.want.w);
        EXPECT_EQ(f.h, c.want.h);
    }
}

// Within a largest size: the fit where it is smaller, else that size, centred
// in the whole room either way.
TEST(Scale, Fit43Within)
{
    struct {
        int w, h, mostw, mosth;
        fit want;
    } cases[] = {
        {1024, 768, 1600, 1200, {0, 0, 1024, 768}},      // smaller: the fit itself
        {1920, 1080, 1600, 1200, {240, 0, 1440, 1080}},  // smaller by its height
        {1600, 1200, 1600, 1200, {0, 0, 1600, 1200}},
        {3840, 2160, 1600, 1200, {1120, 480, 1600, 1200}},
        {1601, 5000, 1600, 1200, {0, 1900, 1600, 1200}},  // wider by a pixel, tall room
        {0, 0, 1000, 750, {0, 0, 1, 1}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        fit f = fit43within(c.w, c.h, c.mostw, c.mosth);
        EXPECT_EQ(f.x, c.want.x);
        EXPECT_EQ(f.y, c.want.y);
        EXPECT_EQ(f.w, c.want.w);
        EXPECT_EQ(f.h, c.want.h);
    }
}

// Where output pixel i of `size` samples `n` source pixels, as a source
// position (tap + weight / 256): its centre on the enlargement by the smallest
// whole multiple k, read linearly between the two nearest enlarged pixels.
double position(int n, int size, int i)
{
    int k = (size + n - 1) / n, m = n * k;
    double p = (i + 0.5) * m / size - 0.5;
    int j = static_cast<int>(std::floor(p));
    int a = j / k, b = std::min(j + 1, m - 1) / k;
    return a == b ? a : a + (p - j);
}

TEST(Scale, SharpAxisSamplesTheWholeMultipleEnlargement)
{
    struct { int n, size; bool exact; } cases[] = {
        {320, 320, true},    // identity
        {320, 640, true},    // 2x
        {200, 400, true},
        {320, 1600, true},   // 5x
        {200, 1200, true},   // 6x
        {200, 240, false},   // 2x, then down: blends at every other source edge
        {320, 400, false},
        {200, 1080, false},
        {320, 100, false},   // below the source: plain linear sampling
        {200, 7, false},
        {320, 1, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " -> " + std::to_string(c.size));
        axis a;
        sharpaxis(a, c.n, c.size);
        ASSERT_EQ(a.n, c.n);
        ASSERT_EQ(a.size, c.size);
        ASSERT_EQ(a.tap.size(), static_cast<std::size_t>(c.size));
        ASSERT_EQ(a.weight.size(), static_cast<std::size_t>(c.size));
        ASSERT_EQ(a.first.size(), static_cast<std::size_t>(c.n));
        ASSERT_EQ(a.last.size(), static_cast<std::size_t>(c.n));
        int k = c.size / c.n, blends = 0;
        for (int i = 0; i < c.size; ++i) {
            int s = a.tap[i], w = a.weight[i];
            ASSERT_TRUE(s >= 0 && s < c.n && w >= 0 && w < 256 && (w == 0 || s + 1 < c.n)) << i;
            EXPECT_NEAR(s + w / 256.0, position(c.n, c.size, i), 0.5 / 256 + 1e-9) << i;
            EXPECT_TRUE(!c.exact || s == i / k) << i;
            blends += w != 0;
            // Every source pixel an output pixel reads knows it.
            EXPECT_TRUE(a.first[s] <= i && i <= a.last[s]) << i;
            EXPECT_TRUE(!w || (a.first[s + 1] <= i && i <= a.last[s + 1])) << i;
        }
        // run: how many output pixels from one reading a source pixel alone read it alone.
        for (int i = 0; i < c.size; ++i) {
            int n = 0;
            while (i + n < c.size && a.weight[i + n] == 0 && a.tap[i + n] == a.tap[i])
                ++n;
            ASSERT_EQ(a.run[i], a.weight[i] ? 0 : n) << i;
        }
        EXPECT_TRUE(c.size < c.n || (blends == 0) == c.exact) << blends << " blends";
        EXPECT_TRUE(std::is_sorted(a.first.begin(), a.first.end()));
        EXPECT_TRUE(std::is_sorted(a.last.begin(), a.last.end()));
    }
}

TEST(Scale, SharpDrawBlendsOnlyWhereTheMultipleIsNotExact)
{
    // Colour 1 on 0 in a pattern with edges everywhere: stripes of 1, 2 and 3 pixels.
    std::vector<std::uint8_t> memory(vga::size);
    for (int y = 0; y < vga::height; ++y)
        for (int x = 0; x < vga::width; ++x)
            memory[y * vga::width + x] = (x % 6 < 3) != (y % 5 < 2);
    const std::uint32_t blue = vga::palette[1];
    ASSERT_EQ(blue, 0x0000aau);
    struct { int w, h; bool exact; } cases[] = {
        {320, 200, true}, {640, 400, true}, {1600, 1200, true}, {320, 240, false}, {640, 480, false},
        {100, 75, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        axis ax, ay;
        sharpaxis(ax, vga::width, c.w);
        sharpaxis(ay, vga::height, c.h);
        // A border of sentinels: only the pixels asked for are drawn.
        const std::uint32_t sentinel = 0xff00ff;
        long pitch = c.w + 2;
        std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * (c.h + 2), sentinel);
        sharpdraw(memory.data(), vga::palette.data(), ax, ay, 0, c.w - 1, 0, c.h - 1, out.data() + pitch + 1, pitch);
        int wrong = 0, blends = 0;
        for (int j = -1; j <= c.h; ++j)
            for (int i = -1; i <= c.w; ++i) {
                std::uint32_t p = out[(j + 1) * pitch + i + 1];
                if (i < 0 || j < 0 || i == c.w || j == c.h) {
                    wrong += p != sentinel;
                    continue;
                }
                // The blue channel as the bilinear blend at the sample position.
                double px = position(vga::width, c.w, i), py = position(vga::height, c.h, j);
                int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
                double fx = px - x0, fy = py - y0;
                auto at = [&](int x, int y) { return memory[std::min(y, vga::height - 1) * vga::width + std::min(x, vga::width - 1)]; };
                double v = ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) * (1 - fy) +
                           ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)) * fy;
                wrong += (p & 0xffff00) != 0 || std::abs(static_cast<double>(p & 0xff) - v * blue) > 1.5;
                blends += p != 0 && p != blue;
                if (c.exact)
                    wrong += p != vga::palette[memory[y0 * vga::width + x0]];
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(blends == 0, c.exact) << blends << " blends";
    }

    // Every colour, every channel: each pixel exactly the two-stage blend of
    // its 2 x 2 source pixels, rounded per channel, across then down.
    std::mt19937 random(7);
    std::vector<std::uint8_t> inks(vga::size);
    for (auto& m : inks)
        m = random() % 3 ? 0 : static_cast<std::uint8_t>(random());
    for (auto c : {std::pair{1008, 756}, {987, 740}, {333, 201}, {100, 75}}) {
        SCOPED_TRACE(std::to_string(c.first) + "x" + std::to_string(c.second) + " in colour");
        axis ax, ay;
        sharpaxis(ax, vga::width, c.first);
        sharpaxis(ay, vga::height, c.second);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(c.first) * c.second);
        sharpdraw(inks.data(), vga::palette.data(), ax, ay, 0, c.first - 1, 0, c.second - 1, out.data(), c.first);
        int wrong = 0;
        for (int j = 0; j < c.second; ++j)
            for (int i = 0; i < c.first; ++i) {
                int x = ax.tap[i], wx = ax.weight[i], y = ay.tap[j], wy = ay.weight[j];
                auto at = [&](int dx, int dy) {
                    return vga::palette[inks[(y + (dy && wy)) * vga::width + x + (dx && wx)]];
                };
                std::uint32_t want = 0;
                for (int shift : {0, 8, 16}) {
                    auto ch = [&](std::uint32_t p) { return int(p >> shift & 0xff); };
                    int upper = (ch(at(0, 0)) * (256 - wx) + ch(at(1, 0)) * wx + 128) >> 8;
                    int lower = (ch(at(0, 1)) * (256 - wx) + ch(at(1, 1)) * wx + 128) >> 8;
                    want |= std::uint32_t((upper * (256 - wy) + lower * wy + 128) >> 8) << shift;
                }
                wrong += out[std::size_t(j) * c.first + i] != want;
            }
        EXPECT_EQ(wrong, 0);
    }

    // Part of the picture: the rectangle asked for, nothing around it.
    axis ax, ay;
    sharpaxis(ax, vga::width, 640);
    sharpaxis(ay, vga::height, 480);
    std::vector<std::uint32_t> out(640 * 480, 0xff00ff);
    sharpdraw(memory.data(), vga::palette.data(), ax, ay, 100, 199, 30, 39, out.data(), 640);
    int drawn = 0;
    for (int j = 0; j < 480; ++j)
        for (int i = 0; i < 640; ++i)
            drawn += out[j * 640 + i] != 0xff00ff;
    EXPECT_EQ(drawn, 100 * 10);
}

}  // namespace
