#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "figure/trail.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "raster/line.h"

namespace {

constexpr int pixels = 320 * 200;

struct Trail : testing::Test {
    trail t;
    void SetUp() override
    {
        memdev::reset();
        setmode(0x13);
        trailinit(t);
    }
    int lit() const { return static_cast<int>(std::count_if(memdev::memory(), memdev::memory() + pixels, [](auto p) { return p != 0; })); }
    std::uint8_t at(int x, int y) const { return memdev::memory()[y * 320 + x]; }
};

TEST_F(Trail, MapsTableEntriesToScreenPoints)
{
    struct { int index, ax, ay, bx, by; } cases[] = {
        {1, 142, 3, 147, 3},
        {8, 92, 50, 126, 38},
        {100, 290, 11, 16, 99},
        {628, 152, 3, 150, 3},
        {0, 150, 3, 150, 3},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(mapx(t.sin1[c.index]), c.ax);
        EXPECT_EQ(mapy(t.sin2[c.index]), c.ay);
        EXPECT_EQ(mapx(t.sin3[c.index]), c.bx);
        EXPECT_EQ(mapy(t.sin4[c.index]), c.by);
    }
}

TEST_F(Trail, FirstFrameDrawsOneSegmentAfterTheRetrace)
{
    EXPECT_EQ(t.l, 8);
    std::uint8_t before[pixels];
    std::memcpy(before, memdev::memory(), pixels);
    trailstep(t);
    EXPECT_EQ(memdev::frames(), 1);
    // The picture shown at the retrace was still black; drawing came after it.
    EXPECT_TRUE(std::all_of(before, before + pixels, [](auto p) { return p == 0; }));
    EXPECT_EQ(lit(), 35);  // (92, 50) to (126, 38): 34 columns and both ends
    EXPECT_EQ(at(92, 50), 1);
    EXPECT_EQ(at(126, 38), 1);
    EXPECT_EQ(at(150, 3), 0);  // the erase at index 0 is this single pixel
    EXPECT_EQ(t.l, 9);
}

TEST_F(Trail, GrowsToEightSegmentsThenMovesAndWraps)
{
    for (int f = 1; f <= 631; ++f)
        trailstep(t);
    EXPECT_EQ(t.l, 8);  // 638 wrapped back to the start
}

// Over three cycles: from the second on, the video memory repeats with the
// cycle's 631 frames, and every lit pixel lies on a segment of the last eleven
// frames (a segment drawn at 631 ... 638 is erased through its copy after the wrap).
TEST_F(Trail, RepeatsEveryCycleAndLeavesNoStrayPixels)
{
    constexpr int cycle = 631;
    std::vector<std::vector<std::uint8_t>> seen;
    std::vector<int> drawn;
    std::uint8_t shot[pixels], mask[pixels];
    for (int f = 0; f < 3 * cycle; ++f) {
        drawn.push_back(t.l);
        trailstep(t);
        std::memcpy(shot, memdev::memory(), pixels);
        std::memset(memdev::memory(), 0, pixels);
        for (int back = 0; back < 11 && back <= f; ++back) {
            int l = drawn[f - back];
            line(mapx(t.sin1[l]), mapy(t.sin2[l]), mapx(t.sin3[l]), mapy(t.sin4[l]), 1);
        }
        std::memcpy(mask, memdev::memory(), pixels);
        std::memcpy(memdev::memory(), shot, pixels);
        for (int i = 0; i < pixels; ++i)
            ASSERT_TRUE(shot[i] == 0 || mask[i] != 0) << "frame " << f << " pixel " << i % 320 << "," << i / 320;
        if (f >= cycle)
            seen.emplace_back(shot, shot + pixels);
    }
    for (int f = 0; f < cycle; ++f)
        ASSERT_EQ(seen[f], seen[f + cycle]) << "frame " << f + cycle;
}

}  // namespace
