// The cell encoder without a terminal: its bytes are played into a small model
// of one (cursor moves, colours, glyphs) and what that shows is compared with a
// fresh screen's full repaint of the same memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "tests/fixtures.h"
#include "platform/native/terminal/cells.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

// Colour escapes' parameters by number, so that cells stay small: 0 for none,
// 1 for not known, else their FNV-1a hash (the same in every test, whatever
// ran before; two colours of a picture alike by chance once in 2^31).
int sgr(const std::string& params)
{
    if (params.empty())
        return 0;
    if (params == "?")
        return 1;
    std::uint32_t h = 2166136261u;
    for (unsigned char c : params)
        h = (h ^ c) * 16777619u;
    return static_cast<int>(2 + h % 0x7ffffffd);
}

// A terminal with autowrap off as the encoder's bytes leave it: per cell the
// glyph (its UTF-8 bytes, '?' when not known) and the colours it was written
// in. Only the window `left`, `top`, `w` x `h` of the screen is kept; a glyph
// written outside it must be a blank.
struct vt {
    struct cell {
        std::uint32_t glyph;
        int fg, bg;  // fg only under a glyph that shows it
        bool operator==(const cell&) const = default;
    };
    int cols, rows, left, top, w, h;
    std::vector<cell> grid;
    int x = 0, y = 0;
    int fg = 1, bg = 1;

    vt(int c, int r) : vt(c, r, 0, 0, c, r) {}
    vt(int c, int r, int l, int t, int ww, int hh) : cols(c), rows(r), left(l), top(t), w(ww), h(hh) { lose(); }

    // Contents unknown, as after a resize or a terminal that came back.
    void lose() { grid.assign(std::size_t(w) * h, cell{'?', 1, 1}); }

    void put(std::uint32_t g)
    {
        if (x >= left && x < left + w && y >= top && y < top + h)
            grid[std::size_t(y - top) * w + x - left] = {g, g == ' ' ? 0 : fg, bg};
        else if (g != ' ')
            ADD_FAILURE() << "glyph " << std::hex << g << " outside the picture at " << std::dec << x << "," << y;
        x = std::min(x + 1, cols - 1);
    }

    void feed(const std::string& s)
    {
        if (s.empty())
            return;
        const std::string open = "\033[?2026h", close = "\033[?2026l";
        ASSERT_EQ(s.compare(0, open.size(), open), 0) << "a frame opens synchronized output";
        ASSERT_GE(s.size(), open.size() + close.size());
        ASSERT_EQ(s.compare(s.size() - close.size(), close.size(), close), 0) << "and closes it";
        for (std::size_t i = open.size(); i < s.size() - close.size();) {
            unsigned char c = s[i];
            if (c == '\033') {
                ASSERT_EQ(s[i + 1], '[');
                std::size_t j = i + 2;
                while (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')
                    ++j;
                std::string params = s.substr(i + 2, j - i - 2);
                int n = params.empty() ? 1 : std::atoi(params.c_str());
                switch (s[j]) {
                case 'A': y -= n; break;
                case 'B': y += n; break;
                case 'C': x += n; break;
                case 'D': x -= n; break;
                case 'H': {
                    std::size_t semi = params.find(';');
                    y = n - 1;
                    x = semi == std::string::npos ? 0 : std::atoi(params.c_str() + semi + 1) - 1;
                    break;
                }
                case 'm':
                    if (params.starts_with("38;") || params.starts_with("22;3") || params.starts_with("1;3"))
                        fg = sgr(params);
                    else if (params.starts_with("48;") || params == "40")
                        bg = sgr(params);
                    else
                        ADD_FAILURE() << "SGR " << params;
                    break;
                case 'J':
                    ASSERT_EQ(params, "2");
                    grid.assign(grid.size(), cell{' ', 0, bg});
                    break;
                default:
                    FAIL() << "escape " << s.substr(i, j + 1 - i);
                }
                ASSERT_TRUE(x >= 0 && x < cols && y >= 0 && y < rows) << "cursor " << x << "," << y;
                i = j + 1;
            } else if (c == '\b') {
                ASSERT_GT(x, 0);
                --x;
                ++i;
            } else if (c >= 0x20 && c < 0x7f) {
                put(c);
                ++i;
            } else {
                ASSERT_EQ(c, 0xe2) << "only braille and blocks beyond ASCII";
                put(c << 16 | static_cast<std::uint8_t>(s[i + 1]) << 8 | static_cast<std::uint8_t>(s[i + 2]));
                i += 3;
            }
        }
    }
};

// Where two screens differ first, or "" when they do not.
std::string differ(const vt& a, const vt& b)
{
    auto show = [](const vt::cell& c) {
        return std::to_string(c.glyph) + " in " + std::to_string(c.fg) + " on " + std::to_string(c.bg);
    };
    for (std::size_t i = 0; i < a.grid.size(); ++i)
        if (!(a.grid[i] == b.grid[i]))
            return "cell " + std::to_string(a.left + i % a.w) + "," + std::to_string(a.top + i / a.w) + ": " +
                   show(a.grid[i]) + " against " + show(b.grid[i]);
    return a.grid.size() == b.grid.size() ? "" : "sizes";
}

struct size {
    int cols, rows, cellw, cellh;
};

// A cell worked out the long way: each dot from the pixels `dotspan` gives it, the
// colour by counting every pixel under the cell (dot bits | colour index << 8).
std::uint16_t slowcell(const std::uint8_t* memory, const placement& p, int cx, int cy)
{
    auto dotbit = [&](int k, int j) { return p.dx == 1 ? 1 << j : j < 3 ? 1 << (3 * k + j) : 0x40 << k; };
    unsigned bits = 0;
    int count[256] = {}, best = 0;
    for (int j = 0; j < p.dy; ++j)
        for (int k = 0; k < p.dx; ++k) {
            span xs = dotspan(cx * p.dx + k, p.dw, vga::width), ys = dotspan(cy * p.dy + j, p.dh, vga::height);
            for (int y = ys.lo; y < ys.hi; ++y)
                for (int x = xs.lo; x < xs.hi; ++x)
                    if (memory[y * vga::width + x])
                        bits |= dotbit(k, j);
        }
    span xs = {dotspan(cx * p.dx, p.dw, vga::width).lo, dotspan(cx * p.dx + p.dx - 1, p.dw, vga::width).hi};
    span ys = {dotspan(cy * p.dy, p.dh, vga::height).lo, dotspan(cy * p.dy + p.dy - 1, p.dh, vga::height).hi};
    for (int y = ys.lo; y < ys.hi; ++y)
        for (int x = xs.lo; x < xs.hi; ++x)
            if (int v = memory[y * vga::width + x]; v && (++count[v] > count[best] || (count[v] == count[best] && v < best)))
                best = v;
    return static_cast<std::uint16_t>(bits | best << 8);
}

// What a screen shows where the encoder says it shows `shown`: the glyph, in
// the colour's escape, on the black background; blanks around the picture.
vt rendered(const cellscreen& s)
{
    const placement& p = s.at;
    vt v(p.cols, p.rows);
    int bg = sgr(s.bgcode.substr(2, s.bgcode.size() - 3));
    v.grid.assign(v.grid.size(), vt::cell{' ', 0, bg});
    for (int cy = 0; cy < p.h; ++cy)
        for (int cx = 0; cx < p.w; ++cx) {
            std::uint16_t c = s.shown[std::size_t(cy) * p.w + cx];
            unsigned bits = c & 0xff;
            const std::string& fg = s.fgcode[c >> 8];
            constexpr std::uint32_t blocks[4] = {' ', 0xe29680, 0xe29684, 0xe29688};
            std::uint32_t g = !bits                         ? ' '
                              : s.glyphs == braillecells ? 0xe2a080 + (bits >> 6 << 8) + (bits & 0x3f)
                              : s.glyphs == blockcells   ? blocks[bits]
                                                         : " '.:"[bits];
            v.grid[std::size_t(p.y + cy) * p.cols + p.x + cx] = {g, bits ? sgr(fg.substr(2, fg.size() - 3)) : 0, bg};
        }
    return v;
}

// A terminal kept up to date by one screen's frames, and a check of it against
// a fresh screen that repaints the same memory.
struct follower {
    cellscreen s, fresh;  // and one just set up for the same size
    vt term{1, 1};
    cellglyphs glyphs = braillecells;
    cellcolours colours = colours24;
    size at{};
    int frames = 0, every = 1;  // frames, and how often to check them the long way

    void resize(size z)
    {
        at = z;
        cellsetup(s, z.cols, z.rows, z.cellw, z.cellh, glyphs, colours);
        cellsetup(fresh, z.cols, z.rows, z.cellw, z.cellh, glyphs, colours);
        term = vt(z.cols, z.rows);
    }

    void repaint()
    {
        cellrepaint(s);
        term.lose();
    }

    // One frame of `memory`, changed inside `changed`; the cells written.
    int frame(const std::uint8_t* memory, const damage& changed)
    {
        std::string out;
        int written = cellframe(s, memory, changed, out);
        term.feed(out);
        auto wholemem = zeroed<cellscreen>();
        cellscreen& whole = *wholemem;
        whole = fresh;
        std::string all;
        cellframe(whole, memory, damage{}, all);
        vt expected(at.cols, at.rows);
        expected.feed(all);
        EXPECT_EQ(differ(term, expected), "");
        EXPECT_EQ(s.shown, whole.shown);
        // And now and then what that shows, the long way.
        if (frames++ % every == 0) {
            const placement& p = s.at;
            std::vector<std::uint16_t> slow;
            for (int cy = 0; cy < p.h; ++cy)
                for (int cx = 0; cx < p.w; ++cx)
                    slow.push_back(slowcell(memory, p, cx, cy));
            EXPECT_EQ(s.shown, slow);
            EXPECT_EQ(differ(expected, rendered(whole)), "");
        }
        return written;
    }
};

constexpr int cycle = trailcycle;

// The figure's frames as the scanout hands them, a cycle and more at each size
// in turn (each change of size a resize), with a repaint halfway through each.
TEST(Cells, IncrementalFramesShowWhatAFullRepaintShows)
{
    const size sizes[] = {{1, 1, 0, 0}, {80, 24, 0, 0}, {160, 50, 0, 0}, {250, 70, 0, 0}, {250, 70, 10, 30}, {200, 130, 10, 10}};
    struct { const char* name; cellglyphs glyphs; cellcolours colours; } kinds[] = {
        {"braille, 24-bit", braillecells, colours24},   {"braille, 256 colours", braillecells, colours256},
        {"ASCII, 24-bit", asciicells, colours24},       {"ASCII, 256 colours", asciicells, colours256},
        {"half blocks, 16 colours", blockcells, colours16},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto tmem = startfigure();
        trail& t = *tmem;
        auto fmem = zeroed<follower>();
        follower& f = *fmem;
        f.glyphs = kind.glyphs;
        f.colours = kind.colours;
        f.every = 25;
        int written = 0;
        for (size z : sizes) {
            SCOPED_TRACE(std::to_string(z.cols) + " x " + std::to_string(z.rows));
            f.resize(z);
            for (int k = 0; k < cycle + 20; ++k) {
                trailstep(t);
                if (k == cycle / 2)
                    f.repaint();
                written += f.frame(memdev::scanned(), memdev::changes());
                if (testing::Test::HasFailure())
                    FAIL() << "frame " << k;
            }
        }
        EXPECT_GT(written, 0);
    }
}

// Random pixels in random colours, edges and corners among them, some written
// with the value they had: every cell under the damage, and only those.
TEST(Cells, RandomDamageShowsWhatAFullRepaintShows)
{
    const size sizes[] = {{1, 1, 0, 0}, {80, 24, 0, 0}, {133, 50, 0, 0}, {250, 70, 0, 0}, {250, 70, 10, 30}, {200, 130, 10, 10}};
    std::mt19937 dice(7);
    auto pick = [&](int n) { return static_cast<int>(dice() % n); };
    for (bool braille : {true, false}) {
        memdev::reset();
        setmode(0x13);
        auto fmem = zeroed<follower>();
        follower& f = *fmem;
        f.glyphs = braille ? braillecells : blockcells;
        f.colours = braille ? colours24 : colours16;
        f.every = 5;
        for (size z : sizes) {
            SCOPED_TRACE(std::string(braille ? "braille " : "half blocks ") + std::to_string(z.cols) + " x " + std::to_string(z.rows));
            f.resize(z);
            for (int k = 0; k < 200; ++k) {
                for (int n = pick(12); n > 0; --n) {
                    int x = pick(4) ? pick(320) : pick(2) * 319, y = pick(4) ? pick(200) : pick(2) * 199;
                    int run = pick(3) ? 1 : pick(40);
                    std::uint8_t colour = static_cast<std::uint8_t>(pick(3) ? 0 : pick(2) ? 1 + pick(3) : pick(256));
                    for (int i = 0; i < run && x + i < 320; ++i)
                        putpixel(static_cast<std::int16_t>(x + i), static_cast<std::int16_t>(y), colour);
                }
                if (k == 100)
                    f.repaint();
                wtsync();
                f.frame(memdev::scanned(), memdev::changes());
                if (testing::Test::HasFailure())
                    FAIL() << "frame " << k;
            }
        }
    }
}

// Nothing at all when no cell changed: no damage, or damage over pixels that
// came back to what they were.
TEST(Cells, NothingWhenNoCellChanged)
{
    memdev::reset();
    setmode(0x13);
    auto smem = zeroed<cellscreen>();
    cellscreen& s = *smem;
    cellsetup(s, 80, 24, 0, 0, braillecells, colours24);
    putpixel(10, 10, 1);
    wtsync();
    std::string out;
    EXPECT_GT(cellframe(s, memdev::scanned(), memdev::changes(), out), 0);
    out.clear();
    wtsync();
    EXPECT_EQ(cellframe(s, memdev::scanned(), memdev::changes(), out), 0);
    putpixel(10, 10, 0);
    putpixel(10, 10, 1);
    putpixel(11, 10, 1);  // the same dot
    wtsync();
    EXPECT_EQ(cellframe(s, memdev::scanned(), memdev::changes(), out), 0);
    EXPECT_EQ(out, "");
}

// Whatever size a terminal reports, the picture is the least one with a dot for
// every pixel, centred; the bytes of a frame stay bounded with it.
TEST(Cells, AHugeTerminalGetsABoundedPicture)
{
    auto tmem = startfigure();
    trail& t = *tmem;
    for (int k = 0; k < 100; ++k)
        trailstep(t);
    auto smem = zeroed<cellscreen>();
    cellscreen& s = *smem;
    cellsetup(s, 65535, 65535, 0, 0, braillecells, colours24);
    const placement& p = s.at;
    EXPECT_EQ(p.w, 160);
    EXPECT_EQ(p.h, 60);
    EXPECT_EQ(p.x, (65535 - 160) / 2);
    EXPECT_EQ(p.y, (65535 - 60) / 2);
    EXPECT_EQ(s.shown.size(), 160u * 60);
    vt term(p.cols, p.rows, p.x, p.y, p.w, p.h);
    std::string out;
    for (int k = 0; k < 50; ++k) {
        trailstep(t);
        out.clear();
        cellframe(s, memdev::scanned(), memdev::changes(), out);
        EXPECT_LT(out.size(), k == 0 ? 100'000u : 5'000u);
        term.feed(out);
    }
    // The same picture as on a screen just large enough to hold it.
    auto leastmem = zeroed<cellscreen>();
    cellscreen& least = *leastmem;
    cellsetup(least, 160, 60, 0, 0, braillecells, colours24);
    out.clear();
    cellframe(least, memdev::scanned(), damage{}, out);
    vt expected(160, 60);
    expected.feed(out);
    EXPECT_EQ(differ(term, expected), "");
    EXPECT_EQ(s.shown, least.shown);
}

// Where the picture goes: 4:3 (to a cell), as large as fits up to the least
// picture with a dot for every pixel, centred, never outside the screen, never empty.
TEST(Place, FourByThreeAsLargeAsFitsCentred)
{
    struct { int cols, rows, cw, ch; } cases[] = {
        {80, 24, 0, 0}, {160, 50, 0, 0}, {250, 70, 0, 0}, {300, 50, 0, 0}, {40, 100, 0, 0},
        {100, 40, 9, 20}, {100, 40, 10, 10}, {1, 1, 0, 0}, {2, 1, 0, 0}, {1, 9, 0, 0}, {0, -3, 0, 0},
        {65535, 65535, 0, 0}, {65535, 65535, 10, 30}, {65535, 65535, 10, 10}, {65535, 65535, 1, 65535},
        {65535, 65535, 65535, 1}, {65535, 3, 8, 16},
    };
    for (bool braille : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + (braille ? " braille" : " ASCII"));
            placement p = cellplace(c.cols, c.rows, c.cw, c.ch, braille);
            int cols = std::max(c.cols, 1), rows = std::max(c.rows, 1);
            double cw = c.cw ? c.cw : 1, ch = c.ch ? c.ch : 2;
            cw = std::min(cw, 4 * ch);  // no cell shape past 4:1 counts
            ch = std::min(ch, 4 * cw);
            EXPECT_GE(p.w, 1);
            EXPECT_GE(p.h, 1);
            EXPECT_EQ(p.cols, cols);
            EXPECT_EQ(p.rows, rows);
            EXPECT_LE(p.x + p.w, cols);
            EXPECT_LE(p.y + p.h, rows);
            EXPECT_LE(std::abs(2 * p.x + p.w - cols), 1);
            EXPECT_LE(std::abs(2 * p.y + p.h - rows), 1);
            EXPECT_EQ(p.dw, (braille ? 2 : 1) * p.w);
            EXPECT_EQ(p.dh, (braille ? 4 : 2) * p.h);
            bool every = p.dw >= 320 && p.dh >= 200;  // a dot for every pixel
            EXPECT_TRUE(p.w == cols || p.h == rows || every);
            if (every) {
                EXPECT_TRUE(p.dw - p.dx < 320 || p.dh - p.dy < 200) << "the least such";
            }
            EXPECT_LE(std::int64_t{p.w} * p.h, 1'000'000);
            if (p.w > 1 && p.h > 1) {
                double shape = p.w * cw / (p.h * ch);
                EXPECT_GT(shape, 4.0 / 3 * (p.w - 0.5) / p.w * p.h / (p.h + 0.5));
                EXPECT_LT(shape, 4.0 / 3 * (p.w + 0.5) / p.w * p.h / (p.h - 0.5));
            }
        }
}

// A cell's colour: the most frequent non-zero index under it, the lowest of
// those tied; 256-colour terminals get the nearest entry. Big cells (80 x 100
// pixels at 4 x 2) and small ones (2 x 4 at 160 x 50).
TEST(Cells, ColourOfACellIsItsMostFrequentIndex)
{
    struct pixel { int x, y; std::uint8_t c; };
    struct { const char* name; int cols, rows; std::vector<pixel> pixels; } cases[] = {
        {"big cells", 4, 2, {{1, 1, 9}, {40, 50, 9}, {2, 90, 4}, {70, 3, 4}, {79, 99, 4},  // 4 wins
                             {90, 10, 12}, {100, 20, 12}, {110, 30, 10}, {120, 40, 10}}},  // a tie
        {"small cells", 160, 50, {{0, 0, 4}, {1, 1, 4}, {0, 2, 9},                         // 4 wins
                                  {2, 0, 12}, {3, 3, 10}}},                                // a tie
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto smem = zeroed<cellscreen>();
        cellscreen& s = *smem;
        cellsetup(s, c.cols, c.rows, 0, 0, braillecells, colours24);
        auto memmem = zeroed<std::array<std::uint8_t, vga::size>>();
        std::uint8_t* memory = memmem->data();
        for (auto [x, y, colour] : c.pixels)
            memory[y * vga::width + x] = colour;
        std::string out;
        EXPECT_EQ(cellframe(s, memory, damage{}, out), 2);
        auto has = [&](int k) { return out.find(s.fgcode[k]) != std::string::npos; };
        EXPECT_TRUE(has(4));
        EXPECT_FALSE(has(9));
        EXPECT_TRUE(has(10));
        EXPECT_FALSE(has(12));
    }
    EXPECT_EQ(vga::palette[4], 0xaa0000u);
    auto smem = zeroed<cellscreen>();
    cellscreen& s = *smem;
    cellsetup(s, 80, 24, 0, 0, braillecells, colours24);
    EXPECT_EQ(s.fgcode[4], "\033[38;2;170;0;0m");
    for (auto [rgb, k] : {std::pair{0x0000aau, 19}, {0x000000u, 16}, {0xffffffu, 231}, {0x808080u, 244}, {0xaa5500u, 130}})
        EXPECT_EQ(nearest256(rgb), k) << std::hex << rgb;
}

}  // namespace
