// platform/rects: blocks gathered into rectangles by their cost, checked on a
// table of cases worked out by hand, and on the figure's own damage for the
// contract (every block covered, never more than `most`).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/rects.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

// Writes the rectangles in the order the plan stores them, so a case's `want` fixes their order as
// well as their corners. An empty list gives an empty string.
std::string show(const std::vector<rect>& rs)
{
    std::string s;
    for (const rect& r : rs) {
        s += '[';
        s += std::to_string(r.x0) + "," + std::to_string(r.y0) + " " + std::to_string(r.x1) + "," +
             std::to_string(r.y1) + "]";
    }
    return s;
}

// Both corners belong to a rectangle, so {0, 0, 9, 0} holds ten pixels.
bool covered(const std::vector<rect>& rs, int x, int y)
{
    for (const rect& r : rs)
        if (r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1)
            return true;
    return false;
}

TEST(Rects, BlocksJoinWhenTheUnionCostsLessThanARectangle)
{
    struct {
        const char* what;
        // The most extra area a join may add: two 10 x 10 blocks overlapping at 5,5 cover 200
        // pixels counted apart and 225 as one 15 x 15 union, so they join at 25 and stay apart at
        // 24.
        long cost;
        // Once this many rectangles exist, a new block must join one whatever the cost: with 0,0
        // and 50,0 held, the block at 52,0 adds 1 pixel to the second but 51 to the first, so the
        // second grows.
        std::size_t most;
        std::vector<rect> blocks;
        std::string want;
        // How many of the newest rectangles a block is tried against; 0, the default for cases
        // that leave it out, tries them all.
        std::size_t recent = 0;
    } cases[] = {
        {"one block", 0, 8, {{2, 3, 5, 7}}, "[2,3 5,7]"},
        {"an empty block adds nothing", 0, 8, {{5, 0, 4, 9}, {0, 5, 9, 4}}, ""},
        {"rows one under the other: no pixel more", 0, 8, {{0, 0, 9, 0}, {0, 1, 9, 1}, {0, 2, 9, 2}}, "[0,0 9,2]"},
        {"a block inside a rectangle", 0, 8, {{0, 0, 9, 9}, {2, 2, 4, 4}}, "[0,0 9,9]"},
        {"overlapping, yet dearer joined", 24, 8, {{0, 0, 9, 9}, {5, 5, 14, 14}}, "[0,0 9,9][5,5 14,14]"},
        {"overlapping, cheaper joined", 25, 8, {{0, 0, 9, 9}, {5, 5, 14, 14}}, "[0,0 14,14]"},
        {"far apart, cheap rectangles", 10, 8, {{0, 0, 9, 0}, {0, 50, 9, 50}}, "[0,0 9,0][0,50 9,50]"},
        {"far apart, dear rectangles", 490, 8, {{0, 0, 9, 0}, {0, 50, 9, 50}}, "[0,0 9,50]"},
        {"just too dear to join", 489, 8, {{0, 0, 9, 0}, {0, 50, 9, 50}}, "[0,0 9,0][0,50 9,50]"},
        {"side by side on one row", 3, 8, {{0, 0, 1, 0}, {5, 0, 6, 0}}, "[0,0 6,0]"},
        {"the nearer rectangle takes it", 80, 8, {{0, 0, 9, 0}, {100, 0, 109, 0}, {100, 3, 109, 3}},
         "[0,0 9,0][100,0 109,3]"},
        {"no more than `most`: the cheapest grows", 0, 2, {{0, 0, 0, 0}, {50, 0, 50, 0}, {52, 0, 52, 0}},
         "[0,0 0,0][50,0 52,0]"},
        {"`most` 1 is the bounding box", 0, 1, {{3, 3, 4, 4}, {90, 1, 91, 2}}, "[3,1 91,4]"},
        {"`recent` 1: an older rectangle is not tried", 80, 8, {{100, 0, 109, 0}, {0, 0, 9, 0}, {100, 3, 109, 3}},
         "[100,0 109,0][0,0 9,0][100,3 109,3]", 1},
        {"`recent` 1 at `most`: the newest grows", 0, 2, {{0, 0, 0, 0}, {50, 0, 50, 0}, {2, 0, 2, 0}},
         "[0,0 0,0][2,0 50,0]", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rectplan p{c.cost, c.most, {}, c.recent};
        // Order matters: which rectangles exist, and which is newest, depends on the blocks
        // already given.
        for (const rect& b : c.blocks)
            planblock(p, b.x0, b.y0, b.x1, b.y1);
        EXPECT_EQ(show(p.rects), c.want);
        // Clearing drops the rectangles but keeps the settings, so a plan can be used again for
        // the next frame.
        planclear(p);
        EXPECT_TRUE(p.rects.empty());
        EXPECT_EQ(p.cost, c.cost);
    }
}

// The damage of frames of the figure through enlargements and reductions: the
// rectangles hold every output pixel that reads a changed source pixel, and
// plandiff's only those that differ from the copy, which it brings up to date.
TEST(Rects, DamageAndDifferencesAreCoveredThroughTheAxes)
{
    struct { int w, h; long cost; std::size_t most, recent; } cases[] = {
        {320, 200, 0, 64, 0}, {960, 600, 2048, 64, 0}, {987, 740, 4096, 16, 0}, {1008, 756, 64, 128, 4},
        {200, 120, 100, 4, 2}, {1600, 1200, 1 << 20, 1, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        axis ax, ay;
        sharpaxis(ax, vga::width, c.w);
        sharpaxis(ay, vga::height, c.h);
        memdev::reset();
        setmode(0x13);
        // Static, so it outlives each size; trailinit has to start it afresh for every case.
        static trail t;
        trailinit(t);
        // Carried through all 40 frames, so a byte plandiff fails to update is caught by the
        // comparison below.
        std::vector<std::uint8_t> was(vga::size, 0);
        for (int f = 1; f <= 40; ++f) {
            trailstep(t);
            const std::uint8_t* now = memdev::scanned();
            const damage& d = memdev::changes();
            // Taken before plandiff overwrites `was`; compared afterwards, old and new would be
            // equal and no pixel would count as differing.
            std::vector<std::uint8_t> before = was;
            rectplan all{c.cost, c.most, {}, c.recent}, diff{c.cost, c.most, {}, c.recent};
            plandamage(all, d, ax, ay);
            plandiff(diff, d, now, was.data(), ax, ay, 8);
            ASSERT_LE(all.rects.size(), c.most);
            ASSERT_LE(diff.rects.size(), c.most);
            ASSERT_EQ(std::memcmp(was.data(), now, vga::size), 0) << "frame " << f << ": the copy is behind";
            for (int j = 0; j < c.h; ++j)
                for (int i = 0; i < c.w; ++i) {
                    // A weight of 0 means the output pixel reads its tap alone. Adding 1
                    // regardless would demand coverage for pixels it never reads, and at column
                    // 319 would step into the next row.
                    int s = ax.tap[i], t2 = ax.weight[i] ? s + 1 : s, y = ay.tap[j], y2 = ay.weight[j] ? y + 1 : y;
                    bool damaged = false, differs = false;
                    for (int yy : {y, y2})
                        for (int xx : {s, t2}) {
                            // Damage is half open, from `lo` up to but not including `hi`, unlike
                            // the rectangles; a row with `lo` equal to `hi` has none.
                            damaged |= d.lo[yy] <= xx && xx < d.hi[yy];
                            differs |= before[yy * vga::width + xx] != now[yy * vga::width + xx];
                        }
                    // Checked one way only: a joined rectangle may also hold undamaged pixels, but
                    // a damaged one left out fails.
                    if (damaged) {
                        ASSERT_TRUE(covered(all.rects, i, j)) << "frame " << f << " at " << i << "," << j;
                    }
                    if (differs) {
                        ASSERT_TRUE(covered(diff.rects, i, j)) << "frame " << f << " at " << i << "," << j;
                    }
                }
        }
    }
}

}  // namespace
