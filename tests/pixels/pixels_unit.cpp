// The pixel encoders and the answer parser. The encoders' bytes are played
// back by small models of the two terminals (kitty: images, frame edits and
// deletes; sixel: cursor moves, colour registers, bands and holes) and the
// screen they give must equal the sharp enlargement of the video memory.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/native/terminal/pixels.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

// A kitty image: its pixels, and where on the screen it is placed, if it is.
struct image {
    std::vector<std::uint32_t> px;
    int w = 0, h = 0, x = 0, y = 0;
    bool placed = false;
};

// A screen of 0xRRGGBB pixels, cols * cellw wide, and the kitty images it holds.
struct model {
    model(int w_, int h_, int cw, int ch) : w(w_), h(h_), cellw(cw), cellh(ch), px(std::size_t(w_) * h_, 0x123456) {}
    int w, h, cellw, cellh;
    std::vector<std::uint32_t> px;
    int col = 0, row = 0;
    std::map<int, image> images;  // by id
    std::set<int> seen;           // every id ever sent
};

int number(const std::string& s, std::size_t& i)
{
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        v = v * 10 + (s[i++] - '0');
    return v;
}

std::string unbase64(const std::string& t)
{
    std::string out;
    int bits = 0, acc = 0;
    for (char c : t) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0)
            continue;
        acc = acc << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 255);
        }
    }
    return out;
}

int key(const std::string& keys, const char* k, int fallback = 0)
{
    std::string pat = std::string(k) + "=";
    for (std::size_t at = 0; (at = keys.find(pat, at)) != std::string::npos; ++at)
        if (at == 0 || keys[at - 1] == ',')
            return std::atoi(keys.c_str() + at + pat.size());
    return fallback;
}

// Plays back kitty commands and sixel images onto the model's screen.
void play(model& m, const std::string& s)
{
    std::string keys, data;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "\033[") == 0) {
            std::size_t j = i + 2;
            int a = number(s, j), b = 0;
            if (s[j] == ';')
                ++j, b = number(s, j);
            if (s[j] == 'H')
                m.row = a - 1, m.col = b - 1;
            if (s[j] == 'J')
                std::fill(m.px.begin(), m.px.end(), 0);
            if (s[j] == 'J')  // kitty takes the placements off the screen; the images stay
                for (auto& [id, im] : m.images)
                    im.placed = false;
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e))
                ++j;
            i = j + 1;
        } else if (s.compare(i, 3, "\033_G") == 0) {
            std::size_t end = s.find("\033\\", i), semi = s.find(';', i);
            std::string k = s.substr(i + 3, semi - i - 3);
            if (!keys.empty() || k.rfind("m=", 0) != 0)
                keys = keys.empty() ? k : keys;
            data += s.substr(semi + 1, end - semi - 1);
            i = end + 2;
            if (key(k, "m") == 1)
                continue;
            char action = keys[keys.find("a=") + 2];
            int id = key(keys, "i");
            if (action == 'd') {
                EXPECT_EQ(keys.find("d=I"), 0u + keys.find("a=d,") + 4);
                m.images.erase(id);
            } else {
                std::string raw = unbase64(data);
                int w = key(keys, "s"), h = key(keys, "v"), x = key(keys, "x"), y = key(keys, "y");
                if (keys.find("o=z") != std::string::npos) {
                    uLongf n = uLongf(w) * h * 3;
                    std::string out(n, '\0');
                    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                                         reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())), Z_OK);
                    raw = out.substr(0, n);
                }
                EXPECT_EQ(raw.size(), std::size_t(w) * h * 3);
                image& im = m.images[id];
                m.seen.insert(id);
                if (action == 'T') {
                    EXPECT_EQ(key(keys, "C"), 1) << "the cursor must stay";
                    EXPECT_LT(key(keys, "X"), m.cellw);
                    EXPECT_LT(key(keys, "Y"), m.cellh);
                    im.px.assign(std::size_t(w) * h, 0);
                    im.w = w, im.h = h, x = y = 0;
                    im.x = m.col * m.cellw + key(keys, "X");
                    im.y = m.row * m.cellh + key(keys, "Y");
                    im.placed = true;
                } else {
                    EXPECT_EQ(key(keys, "r"), 1);
                    EXPECT_TRUE(im.placed) << "an edit of image " << id << ", not on show";
                    ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= im.w && y + h <= im.h) << "an edit outside image " << id;
                }
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + 3 * (std::size_t(r) * w + c);
                        im.px[std::size_t(y + r) * im.w + x + c] = p[0] << 16 | p[1] << 8 | p[2];
                    }
            }
            keys.clear();
            data.clear();
        } else if (s.compare(i, 2, "\033P") == 0) {
            std::size_t end = s.find("\033\\", i), j = s.find('q', i) + 1;
            std::uint32_t reg[256] = {};
            int cur = 0, x = 0, band = 0;
            int x0 = m.col * m.cellw, y0 = m.row * m.cellh;
            while (j < end) {
                char c = s[j];
                if (c == '#') {
                    ++j;
                    cur = number(s, j);
                    if (s[j] == ';') {
                        j += 3;  // ";2;"
                        int r = number(s, j);
                        ++j;
                        int g = number(s, j);
                        ++j;
                        int b = number(s, j);
                        auto lvl = [](int pct) { return (pct * 255 + 50) / 100; };
                        reg[cur] = lvl(r) << 16 | lvl(g) << 8 | lvl(b);
                    }
                    continue;
                }
                int count = 1;
                if (c == '!') {
                    ++j;
                    count = number(s, j);
                    c = s[j];
                }
                ++j;
                if (c == '$') {
                    x = 0;
                } else if (c == '-') {
                    x = 0, ++band;
                } else if (c >= '?' && c <= '~') {
                    for (int k = 0; k < count; ++k, ++x)
                        for (int b = 0; b < 6; ++b)
                            if ((c - '?') >> b & 1) {
                                int px = x0 + x, py = y0 + 6 * band + b;
                                ASSERT_LT(px, m.w);
                                ASSERT_LT(py, m.h) << "a sixel below the screen would scroll it";
                                m.px[std::size_t(py) * m.w + px] = reg[cur];
                            }
                }
            }
            i = end + 2;
        } else {
            ++i;
        }
    }
}

// The model's screen with kitty's images on it.
std::vector<std::uint32_t> screen(const model& m)
{
    std::vector<std::uint32_t> v = m.px;
    for (const auto& [id, im] : m.images)
        if (im.placed)
            for (int r = 0; r < im.h; ++r)
                for (int c = 0; c < im.w; ++c) {
                    int x = im.x + c, y = im.y + r;
                    if (x < m.w && y < m.h)  // kitty shows nothing beyond the screen
                        v[std::size_t(y) * m.w + x] = im.px[std::size_t(r) * im.w + c];
                }
    return v;
}

// What the screen should show: black, with the sharp enlargement at the fit.
std::vector<std::uint32_t> expected(const pixscreen& s, bool sixel)
{
    int w = s.cols * s.cellw, h = s.rows * s.cellh;
    std::vector<std::uint32_t> pic(std::size_t(s.at.w) * s.at.h), v(std::size_t(w) * h, 0);
    sharpdraw(memdev::memory(), vga::palette.data(), s.ax, s.ay, 0, s.at.w - 1, 0, s.at.h - 1, pic.data(), s.at.w);
    for (int y = 0; y < s.at.h; ++y)
        for (int x = 0; x < s.at.w; ++x) {
            std::uint32_t c = pic[std::size_t(y) * s.at.w + x];
            if (sixel)
                c = sixellevel(c >> 16 & 255) << 16 | sixellevel(c >> 8 & 255) << 8 | sixellevel(c & 255);
            v[std::size_t(s.at.y + y) * w + s.at.x + x] = c;
        }
    return v;
}

struct layoutcase {
    pixkind kind;
    int cols, rows, cellw, cellh;
};

class pixframes : public testing::TestWithParam<layoutcase> {};

// Frames played back equal the picture after every frame, from the first
// (whole) one through a stretch of edits, a repaint and a new layout; a frame
// with nothing changed sends nothing. Kitty holds only the tiles on show, and
// none after the way out's deletes.
TEST_P(pixframes, screenequalspicture)
{
    layoutcase c = GetParam();
    bool sixel = c.kind == pixsixel;
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    pixscreen s;
    pixsetup(s, c.kind, c.cols, c.rows, c.cellw, c.cellh, true);
    model m(c.cols * c.cellw, c.rows * c.cellh, c.cellw, c.cellh);
    std::string out;
    for (int f = 0; f < 40; ++f) {
        if (f == 25)
            pixrepaint(s);
        if (f == 30) {  // a new size
            pixsetup(s, c.kind, c.cols + 7, c.rows + 2, c.cellw, c.cellh, true);
            m = model((c.cols + 7) * c.cellw, (c.rows + 2) * c.cellh, c.cellw, c.cellh);
        }
        out.clear();
        wtsync();  // hands the changes since the last frame to the device
        pixframe(s, memdev::memory(), memdev::changes(), out);
        ASSERT_EQ(out.rfind("\033[?2026h", 0), 0u);
        play(m, out);
        ASSERT_TRUE(screen(m) == expected(s, sixel)) << "frame " << f;
        if (!sixel) {
            ASSERT_EQ(m.images.size(), std::size_t(s.tilecols * s.tilerows)) << "frame " << f;
        }
        trailstep(t);
    }
    out.clear();
    wtsync();
    wtsync();
    EXPECT_EQ(pixframe(s, memdev::memory(), memdev::changes(), out), 0);
    EXPECT_EQ(out, "");
    for (int id : m.seen)  // both sets were on show: those deleted since too
        m.images[id];
    play(m, pixdelete);
    EXPECT_TRUE(m.images.empty());
}

INSTANTIATE_TEST_SUITE_P(layouts, pixframes,
                         testing::Values(layoutcase{pixkitty, 113, 42, 9, 18}, layoutcase{pixkitty, 20, 7, 7, 15},
                                         layoutcase{pixkitty, 300, 80, 5, 14},  // more tiles than the grid takes
                                         layoutcase{pixsixel, 170, 58, 6, 13}, layoutcase{pixsixel, 31, 9, 10, 20},
                                         layoutcase{pixsixel, 8, 3, 5, 11}));


}  // namespace
