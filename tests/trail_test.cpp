#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "platform/vga.h"
#include "raster/line.h"

namespace {

constexpr int pixels = vga::size;

struct Trail : testing::Test {
    trail t;
    void SetUp() override
    {
        memdev::reset();
        setmode(0x13);
        trailinit(t);
    }
    int lit() const { return static_cast<int>(std::count_if(memdev::memory(), memdev::memory() + pixels, [](auto p) { return p != 0; })); }
    std::uint8_t at(int x, int y) const { return memdev::memory()[y * vga::width + x]; }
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
    EXPECT_EQ(t.l, trailfirst);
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
    for (int f = 1; f <= trailcycle; ++f)
        trailstep(t);
    EXPECT_EQ(t.l, trailfirst);  // the last index wrapped back to the start
}

// Over three cycles: from the second on, the video memory repeats with the
// cycle's frames, and every lit pixel lies on a segment of the last eleven
// frames (a segment drawn in the cycle's last eight indexes is erased through
// its copy after the wrap).
TEST_F(Trail, RepeatsEveryCycleAndLeavesNoStrayPixels)
{
    constexpr int cycle = trailcycle;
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
            ASSERT_TRUE(shot[i] == 0 || mask[i] != 0) << "frame " << f << " pixel " << i % vga::width << "," << i / vga::width;
        if (f >= cycle)
            seen.emplace_back(shot, shot + pixels);
    }
    for (int f = 0; f < cycle; ++f)
        ASSERT_EQ(seen[f], seen[f + cycle]) << "frame " << f + cycle;
}

// The picture each retrace shows is the one drawn before it: all of a frame's
// drawing comes after its wait, none before.
TEST_F(Trail, EachRetraceShowsThePictureDrawnBeforeIt)
{
    std::vector<std::uint8_t> before(memdev::memory(), memdev::memory() + pixels);
    for (int f = 1; f <= 20; ++f) {
        trailstep(t);
        ASSERT_EQ(memdev::frames(), f);
        ASSERT_TRUE(std::equal(before.begin(), before.end(), memdev::scanned())) << "frame " << f;
        before.assign(memdev::memory(), memdev::memory() + pixels);
    }
}

// The segment drawn at `l`, as the trail draws it.
void segment(const trail& t, int l, std::uint8_t col)
{
    line(mapx(t.sin1[l]), mapy(t.sin2[l]), mapx(t.sin3[l]), mapy(t.sin4[l]), col);
}

// The pixels of the segment at `l`.
std::vector<int> pixelsof(const trail& t, int l)
{
    static std::uint8_t keep[pixels];
    std::memcpy(keep, memdev::memory(), pixels);
    std::memset(memdev::memory(), 0, pixels);
    segment(t, l, 1);
    std::vector<int> on;
    for (int i = 0; i < pixels; ++i)
        if (memdev::memory()[i])
            on.push_back(i);
    std::memcpy(memdev::memory(), keep, pixels);
    return on;
}

// Where the new segment and the one erased in the same frame share a pixel,
// the erase comes second: the pixel ends black.
TEST_F(Trail, APixelOfBothTheNewAndTheErasedSegmentEndsBlack)
{
    int checked = 0;
    for (int f = 1; f <= trailcycle; ++f) {
        std::vector<int> drawn = pixelsof(t, t.l), erased = pixelsof(t, t.l - trailfirst), both;
        std::set_intersection(drawn.begin(), drawn.end(), erased.begin(), erased.end(), std::back_inserter(both));
        trailstep(t);
        for (int i : both)
            ASSERT_EQ(memdev::memory()[i], 0) << "frame " << f << " pixel " << i % vga::width << "," << i / vga::width;
        checked += static_cast<int>(both.size());
    }
    EXPECT_GT(checked, 0);  // the figure has such frames
}

// Segments on the screen: those of the last frames with most of their pixels lit.
int segments(const trail& t, const std::vector<int>& drawn)
{
    int n = 0;
    for (int l : drawn) {
        std::vector<int> on = pixelsof(t, l);
        auto lit = std::count_if(on.begin(), on.end(), [](int i) { return memdev::memory()[i] != 0; });
        n += 2 * lit > static_cast<long>(on.size());
    }
    return n;
}

// The trail grows by one segment a frame up to eight, each erased exactly eight
// frames after it was drawn.
TEST_F(Trail, GrowsOneSegmentAFrameToEight)
{
    std::vector<int> drawn;
    for (int f = 1; f <= 24; ++f) {
        drawn.push_back(t.l);
        trailstep(t);
        ASSERT_EQ(segments(t, drawn), std::min(f, 8)) << "frame " << f;
    }
}

// After the last index wraps to the first, the frames at indexes 8, 9 and 10
// redraw segments already shown and erase ones long gone: the picture stands
// still for three frames, then moves.
TEST_F(Trail, StandsStillForThreeFramesAfterTheWrap)
{
    for (int f = 1; f <= trailcycle; ++f)
        trailstep(t);
    ASSERT_EQ(t.l, trailfirst);
    std::vector<std::uint8_t> before(memdev::memory(), memdev::memory() + pixels);
    for (int f = 0; f < 3; ++f) {
        trailstep(t);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), memdev::memory())) << "index " << t.l - 1;
    }
    trailstep(t);
    EXPECT_FALSE(std::equal(before.begin(), before.end(), memdev::memory()));
}

// 64-bit FNV-1a.
std::uint64_t fnv(const void* p, std::size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<const std::uint8_t*>(p)[i]) * 0x100000001b3ULL;
    return h;
}

// Golden data: the tables' bits and the video memory after frames 1, 631 and
// 1000, from this build's own run (tables from glibc's sin on x86-64, which the
// browser and the x87 builds match bit for bit in their own tests). Regenerate
// by printing the actual values below after a change that is meant to alter them.
TEST_F(Trail, TablesAndFramesMatchTheirChecksums)
{
    constexpr std::size_t written = 639 * sizeof(float);  // entries 0 ... 638
    EXPECT_EQ(fnv(t.sin1, written), 0xce4746315fc3c7bdULL);
    EXPECT_EQ(fnv(t.sin2, written), 0x0ebc3f604b56d348ULL);
    EXPECT_EQ(fnv(t.sin3, written), 0x7aa7789c860aef19ULL);
    EXPECT_EQ(fnv(t.sin4, written), 0x3432664d153b7e7aULL);
    struct { int frame; std::uint64_t sum; } cases[] = {{1, 0xbed337fd4c987dc6ULL}, {631, 0xfbf2673e7142e960ULL}, {1000, 0xee1bc5d78cea7905ULL}};
    int f = 0;
    for (auto c : cases) {
        while (f < c.frame) {
            trailstep(t);
            ++f;
        }
        EXPECT_EQ(fnv(memdev::memory(), pixels), c.sum) << "frame " << c.frame;
    }
}

}  // namespace
