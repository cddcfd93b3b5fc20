#include <gtest/gtest.h>

#include <algorithm>

#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

struct Vga : testing::Test {
    void SetUp() override
    {
        memdev::reset();
        setmode(0x13);
    }
};

TEST_F(Vga, PixelsLandAtRowMajorOffsetsAndNowhereElse)
{
    struct { int x, y, offset; } cases[] = {{0, 0, 0}, {319, 199, 63'999}, {150, 3, 1'110}, {0, 1, 320}};
    for (auto c : cases) {
        putpixel(c.x, c.y, 7);
        EXPECT_EQ(memdev::memory()[c.offset], 7) << c.x << "," << c.y;
    }
    for (auto [x, y] : {std::pair{-1, 0}, {320, 0}, {0, -1}, {0, 200}, {-32768, 32767}})
        putpixel(x, y, 9);
    EXPECT_EQ(std::count(memdev::memory(), memdev::memory() + vga::size, 7), 4);
    EXPECT_EQ(std::count(memdev::memory(), memdev::memory() + vga::size, 9), 0);
}

TEST_F(Vga, GraphicsModeStartsBlack)
{
    std::fill(memdev::memory(), memdev::memory() + vga::size, 5);
    setmode(0x13);
    EXPECT_TRUE(std::all_of(memdev::memory(), memdev::memory() + vga::size, [](auto p) { return p == 0; }));
}

// The scanout is handed, per row, the span of columns written with a new value
// since the scanout before; rows untouched or rewritten unchanged are empty.
TEST_F(Vga, ScanoutGetsTheSpansThatChanged)
{
    putpixel(10, 5, 1);
    putpixel(3, 5, 1);
    putpixel(7, 9, 2);
    putpixel(7, 9, 0);  // changed and changed back: still counts
    putpixel(0, 0, 0);  // the value it had: nothing
    putpixel(400, 0, 1);
    wtsync();
    const damage& d = memdev::changes();
    EXPECT_EQ(d.top, 5);
    EXPECT_EQ(d.bottom, 10);
    EXPECT_EQ(d.lo[5], 3);
    EXPECT_EQ(d.hi[5], 11);
    EXPECT_EQ(d.lo[9], 7);
    EXPECT_EQ(d.hi[9], 8);
    for (int y : {0, 6, 8})
        EXPECT_GE(d.lo[y], d.hi[y]) << y;
    wtsync();  // nothing drawn between: nothing handed
    EXPECT_GE(memdev::changes().top, memdev::changes().bottom);
}

TEST(Retrace, TicksAreExactAndStrictlyAfter)
{
    // 449,000 s hold exactly 31,468,750 periods of 800 x 449 dots at 25.175 MHz.
    EXPECT_EQ(vga::ticktime(31'468'750), 449'000'000'000'000);
    EXPECT_EQ(vga::nexttick(0), vga::ticktime(1));
    EXPECT_EQ(vga::nexttick(vga::ticktime(5) - 1), vga::ticktime(5));
    EXPECT_EQ(vga::nexttick(vga::ticktime(5)), vga::ticktime(6));
    EXPECT_EQ(vga::ticktime(1), 14'268'123);
    // Over a year in: still on the exact schedule.
    EXPECT_EQ(vga::ticktime(31'468'750 * 100LL), 449'000'000'000'000 * 100);
    EXPECT_EQ(vga::nexttick(449'000'000'000'000 * 100), vga::ticktime(31'468'750 * 100LL + 1));
}

TEST_F(Vga, WaitDuringARetraceTakesAFullPeriodAndMissedOnesAreSkipped)
{
    wtsync();
    std::int64_t first = memdev::now();
    wtsync();
    EXPECT_EQ(memdev::now() - first, vga::ticktime(2) - vga::ticktime(1));
    memdev::advance(vga::ticktime(3) + 5);  // busy through three retraces
    std::int64_t late = memdev::now();
    wtsync();
    EXPECT_EQ(memdev::frames(), 3);
    EXPECT_GT(memdev::now(), late);
    EXPECT_LT(memdev::now() - late, vga::ticktime(1));
}

TEST(Keyboard, GetchConsumesOneCodeAndKbhitNone)
{
    memdev::reset();
    memdev::script(0, std::string("\0K", 2));  // an extended key: 0, then its scan code
    EXPECT_EQ(getch(), 0);
    EXPECT_NE(kbhit(), 0);
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(memdev::waiting(), "K");
    EXPECT_EQ(getch(), 'K');
    EXPECT_EQ(kbhit(), 0);
}

TEST(Keyboard, AKeySeenInTheDeviceIsWaitingButGetchReadsTheRealCode)
{
    memdev::reset();
    vga::keyseen();  // as a terminal reports a byte it left unread
    EXPECT_NE(kbhit(), 0);
    EXPECT_NE(kbhit(), 0);
    memdev::script(0, "z");  // the byte itself, read when a key is asked for
    EXPECT_EQ(getch(), 'z');
    EXPECT_EQ(kbhit(), 0);
}

TEST(Palette, DefaultModeThirteenColours)
{
    struct { int index; std::uint32_t rgb; } cases[] = {
        {0, 0x000000}, {1, 0x0000AA}, {6, 0xAA5500}, {7, 0xAAAAAA}, {15, 0xFFFFFF},
        {16, 0x000000}, {31, 0xFFFFFF}, {32, 0x0000FF}, {36, 0xFF00FF}, {40, 0xFF0000},
        {44, 0xFFFF00}, {48, 0x00FF00}, {52, 0x00FFFF}, {56, 0x7D7DFF}, {80, 0xB6B6FF},
        {104, 0x000071}, {176, 0x000041}, {247, 0x2D3141}, {248, 0x000000}, {255, 0x000000},
    };
    for (auto c : cases)
        EXPECT_EQ(vga::palette[c.index], c.rgb) << c.index;
}

}  // namespace
