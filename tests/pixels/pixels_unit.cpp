// The pixel encoders without a terminal: their bytes are played back by small
// models of the two terminals (kitty: images, placements drawn by z,
// transparent pixels that show what is beneath, edits that blend, deletes by
// id and by z; sixel: cursor moves, each image's own colour
// registers, bands, holes, the scroll a new line below the last text row
// makes) and the screen they give must equal a full repaint of the same
// memory, after every frame of a run with skipped frames, repaints and resizes.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "tests/fixtures.h"
#include "tests/pictures.h"
#include "platform/memdev/memdev.h"
#include "platform/native/terminal/pixels.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

// A kitty image's pixel that nothing was sent to (or only transparent).
constexpr std::uint32_t transparent = 1u << 24;

// A kitty image: its pixels, and where on the screen it is placed, if it is.
struct image {
    std::vector<std::uint32_t> px;
    int w = 0, h = 0, x = 0, y = 0, z = 0;
    int dw = 0, dh = 0;  // scaled to this size on the screen (0: as large as it is)
    bool placed = false;
};

// A terminal of `cols` x `rows` cells of `cellw` x `cellh` pixels, of which
// only the window [wx, wx + ww) x [wy, wy + wh) is kept (a screen of huge
// cells need not be held whole): its 0xRRGGBB pixels and kitty's images.
struct model {
    int cols = 1, rows = 1, cellw = 1, cellh = 1;
    int wx = 0, wy = 0, ww = 1, wh = 1;
    std::vector<std::uint32_t> px;
    int col = 0, row = 0;
    std::map<int, image> images;  // by id
    std::set<int> seen;           // every id ever sent

    // A new size: what was in the window stays where it overlaps, the rest is
    // not known; kitty keeps its images and their placements.
    void resize(int c, int r, int cw, int ch, const fit& window)
    {
        std::vector<std::uint32_t> old = px;
        int ox = wx, oy = wy, ow = ww, oh = wh;
        cols = c, rows = r, cellw = cw, cellh = ch;
        wx = window.x, wy = window.y, ww = window.w, wh = window.h;
        px.assign(std::size_t(ww) * wh, 0x123456);
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x)
                if (int sx = wx + x - ox, sy = wy + y - oy; sx >= 0 && sx < ow && sy >= 0 && sy < oh && !old.empty())
                    px[std::size_t(y) * ww + x] = old[std::size_t(sy) * ow + sx];
    }

    // The screen's contents lost (a terminal that came back).
    void lose() { std::fill(px.begin(), px.end(), 0x654321); }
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

// A kitty command (its keys and its payload, chunks joined) played back.
void kittycommand(model& m, const std::string& keys, const std::string& data)
{
    char action = keys[keys.find("a=") + 2];
    int id = key(keys, "i");
    if (action == 'd') {
        if (keys.find("d=Z") != std::string::npos) {  // by z: placements, and images left with none
            EXPECT_EQ(keys.find("d=Z"), 0u + keys.find("a=d,") + 4);
            EXPECT_GT(key(keys, "z"), 0) << "the tiles are at 0";
            std::erase_if(m.images, [&](const auto& e) { return e.second.placed && e.second.z == key(keys, "z"); });
            return;
        }
        EXPECT_EQ(keys.find("d=I"), 0u + keys.find("a=d,") + 4);
        m.images.erase(id);
        return;
    }
    if (action == 'p') {  // an image sent before, placed at the cursor
        ASSERT_TRUE(m.images.count(id)) << "image " << id << " placed, never sent";
        image& im = m.images[id];
        EXPECT_EQ(key(keys, "C"), 1) << "the cursor must stay";
        EXPECT_LT(key(keys, "X"), m.cellw);
        EXPECT_LT(key(keys, "Y"), m.cellh);
        im.x = m.col * m.cellw + key(keys, "X");
        im.y = m.row * m.cellh + key(keys, "Y");
        im.z = key(keys, "z");
        // Over c x r cells: from the offset in the first to the far edges of the last.
        im.dw = key(keys, "c") ? (m.col + key(keys, "c")) * m.cellw - im.x : 0;
        im.dh = key(keys, "r") ? (m.row + key(keys, "r")) * m.cellh - im.y : 0;
        EXPECT_EQ(!im.dw, !im.dh) << "scaled along one axis";
        im.placed = true;
        return;
    }
    std::string raw = unbase64(data);
    int w = key(keys, "s"), h = key(keys, "v"), x = key(keys, "x"), y = key(keys, "y"), f = key(keys, "f", 32);
    ASSERT_TRUE(f == 24 || f == 32) << keys;
    int per = f / 8;
    if (keys.find("o=z") != std::string::npos) {
        uLongf n = uLongf(w) * h * per;
        std::string out(n, '\0');
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                             static_cast<uLong>(raw.size())), Z_OK);
        raw = out.substr(0, n);
    }
    ASSERT_EQ(raw.size(), std::size_t(w) * h * per);
    image& im = m.images[id];
    m.seen.insert(id);
    if (action == 't') {  // kept, shown nowhere until placed
        im.px.assign(std::size_t(w) * h, transparent);
        im.w = w, im.h = h, x = y = 0;
        im.dw = im.dh = 0;
        im.placed = false;
    } else if (action == 'T') {
        EXPECT_EQ(key(keys, "C"), 1) << "the cursor must stay";
        EXPECT_LT(key(keys, "X"), m.cellw);
        EXPECT_LT(key(keys, "Y"), m.cellh);
        im.px.assign(std::size_t(w) * h, transparent);
        im.w = w, im.h = h, x = y = 0;
        im.dw = im.dh = 0;
        im.x = m.col * m.cellw + key(keys, "X");
        im.y = m.row * m.cellh + key(keys, "Y");
        im.z = key(keys, "z");
        im.placed = true;
    } else {
        ASSERT_EQ(action, 'f') << keys;
        EXPECT_EQ(key(keys, "r"), 1);
        EXPECT_EQ(key(keys, "X"), 0) << "edits blend";
        EXPECT_TRUE(im.placed) << "an edit of image " << id << ", not on show";
        ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= im.w && y + h <= im.h) << "an edit outside image " << id;
    }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + per * (std::size_t(r) * w + c);
            if (per == 4 && p[3] == 0)
                continue;  // blended: a transparent pixel keeps what is there
            EXPECT_TRUE(per == 3 || p[3] == 255) << "an edit half transparent";
            im.px[std::size_t(y + r) * im.w + x + c] = p[0] << 16 | p[1] << 8 | p[2];
        }
}

// What in `s`, the bytes ahead of a frame's bracket, may change what the
// terminal shows before the bracket ends: anything but kitty images sent
// without a placement (a=t) and their chunks; "" when nothing.
std::string shownahead(const std::string& s)
{
    bool chunk = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t end = s.find("\033\\", i);
        if (s.compare(i, 3, "\033_G") != 0 || end == std::string::npos)
            return s.substr(i, 24);
        std::string k = s.substr(i + 3, std::min(s.find(';', i), end) - i - 3);
        if (!chunk && k.rfind("a=t,", 0) != 0)
            return k;
        chunk = key(k, "m") == 1;
        i = end + 2;
    }
    return "";
}

// A sixel image (from after its 'q' to its end) at the cursor, as xterm draws
// it: each image starts with no registers defined, and defining one does not
// select it; a sixel below the screen would scroll it (xterm 379: new lines
// below it do not, nor does an image that ends in the last text row with the
// cursor kept beside it, foot 1.13); nothing beyond 1000 x 1000 pixels is drawn.
void sixelimage(model& m, const std::string& s, std::size_t j, std::size_t end)
{
    std::uint32_t reg[256];
    bool defined[256] = {};
    int cur = -1, x = 0, band = 0;
    long x0 = long(m.col) * m.cellw, y0 = long(m.row) * m.cellh;
    while (j < end) {
        char c = s[j];
        if (c == '#') {
            ++j;
            int n = number(s, j);
            ASSERT_LT(n, 256);
            if (s[j] != ';') {
                cur = n;  // selects; a definition does not (xterm)
            } else {
                ASSERT_EQ(s.compare(j, 3, ";2;"), 0);
                j += 3;
                int r = number(s, j);
                ++j;
                int g = number(s, j);
                ++j;
                int b = number(s, j);
                ASSERT_TRUE(r <= 100 && g <= 100 && b <= 100);
                auto lvl = [](int pct) { return static_cast<std::uint32_t>((pct * 255 + 50) / 100); };
                reg[n] = lvl(r) << 16 | lvl(g) << 8 | lvl(b);
                defined[n] = true;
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
            if (c != '?') {
                ASSERT_GE(cur, 0);
                ASSERT_TRUE(defined[cur]) << "register " << cur << " used before this image defines it";
            }
            for (int k = 0; k < count; ++k, ++x)
                for (int b = 0; b < 6; ++b)
                    if ((c - '?') >> b & 1) {
                        long px = x0 + x, py = y0 + 6 * band + b;
                        ASSERT_LT(px, long(m.cols) * m.cellw);
                        ASSERT_LT(py, long(m.rows) * m.cellh) << "a sixel below the screen would scroll it";
                        ASSERT_TRUE(x < 1000 && 6 * band + b < 1000) << "beyond the 1000 x 1000 pixels xterm draws";
                        if (px < m.wx || px >= m.wx + m.ww || py < m.wy || py >= m.wy + m.wh) {
                            ASSERT_EQ(reg[cur], 0u) << "a sixel outside the picture not black";
                            continue;
                        }
                        m.px[std::size_t(py - m.wy) * m.ww + px - m.wx] = reg[cur];
                    }
        } else {
            FAIL() << "sixel byte " << int(c);
        }
    }
}

// Plays back kitty commands, sixel images, cursor moves and erases.
void play(model& m, const std::string& s)
{
    std::string keys, data;
    for (std::size_t i = 0; i < s.size() && !testing::Test::HasFatalFailure();) {
        if (s.compare(i, 2, "\033[") == 0) {
            std::size_t j = i + 2;
            if (s[j] == '?')
                ++j;
            int a = number(s, j), b = 0;
            if (s[j] == ';')
                ++j, b = number(s, j);
            if (s[j] == 'H') {
                m.row = std::max(a, 1) - 1, m.col = std::max(b, 1) - 1;
                EXPECT_TRUE(m.row >= 0 && m.row < m.rows && m.col >= 0 && m.col < m.cols) << "cursor outside";
            }
            if (s[j] == 'J') {
                // The whole display: kitty takes the placements off the screen
                // and frees the images not placed. From the top left down: the
                // cells alone.
                EXPECT_TRUE(a == 2 || (a == 0 && m.row == 0 && m.col == 0)) << "an erase of part of the screen";
                std::fill(m.px.begin(), m.px.end(), 0);
                if (a == 2)
                    std::erase_if(m.images, [](auto& e) { return !e.second.placed; });
                for (auto& [id, im] : m.images)
                    im.placed = im.placed && a == 0;
            }
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e))
                ++j;
            i = j + 1;
        } else if (s.compare(i, 3, "\033_G") == 0) {
            std::size_t end = s.find("\033\\", i), semi = std::min(s.find(';', i), end);
            std::string k = s.substr(i + 3, semi - i - 3);
            if (keys.empty())
                keys = k;
            EXPECT_FALSE(key(k, "m") == 1 && keys.find("a=f") != std::string::npos)
                << "an edit in chunks (kitty drops it): " << keys;
            if (semi < end)
                data += s.substr(semi + 1, end - semi - 1);
            i = end + 2;
            if (key(k, "m") == 1)
                continue;
            kittycommand(m, keys, data);
            keys.clear();
            data.clear();
        } else if (s.compare(i, 2, "\033P") == 0) {
            std::size_t end = s.find("\033\\", i), j = s.find('q', i);
            EXPECT_EQ(s.substr(i, j + 1 - i), "\033P9;1q") << "holes keep what is there";
            sixelimage(m, s, j + 1, end);
            i = end + 2;
        } else {
            ++i;
        }
    }
}

// The model's window with kitty's images on it, lowest z first (at one z,
// lowest id first); transparent pixels keep what is beneath.
std::vector<std::uint32_t> shows(const model& m)
{
    std::vector<std::uint32_t> v = m.px;
    std::vector<std::pair<int, int>> order;  // z, id
    for (const auto& [id, im] : m.images)
        if (im.placed)
            order.emplace_back(im.z, id);
    std::sort(order.begin(), order.end());
    for (auto [z, id] : order) {
        const image& im = m.images.at(id);
        if (im.dw) {  // scaled: each screen pixel the image's pixel nearest its centre (kitty)
            for (int y = std::max(im.y, m.wy); y < std::min(im.y + im.dh, m.wy + m.wh); ++y)
                for (int x = std::max(im.x, m.wx); x < std::min(im.x + im.dw, m.wx + m.ww); ++x) {
                    long c = (2L * (x - im.x) + 1) * im.w / (2L * im.dw), r = (2L * (y - im.y) + 1) * im.h / (2L * im.dh);
                    if (std::uint32_t p = im.px[std::size_t(r) * im.w + c]; p != transparent)
                        v[std::size_t(y - m.wy) * m.ww + x - m.wx] = p;
                }
            continue;
        }
        for (int r = 0; r < im.h; ++r)
            for (int c = 0; c < im.w; ++c)
                if (int x = im.x + c - m.wx, y = im.y + r - m.wy; x >= 0 && x < m.ww && y >= 0 && y < m.wh)
                    if (std::uint32_t p = im.px[std::size_t(r) * im.w + c]; p != transparent)
                        v[std::size_t(y) * m.ww + x] = p;
    }
    return v;
}

// The window a model keeps: the picture at full size and a margin of a cell.
fit window(const pixscreen& s)
{
    const pixpicture& p = s.pic;
    const fit& at = s.fullat;
    int x0 = std::max(0, at.x - std::min(p.cellw, 64)), y0 = std::max(0, at.y - std::min(p.cellh, 64));
    long x1 = std::min(long(p.cols) * p.cellw, long(at.x) + at.w + 64);
    long y1 = std::min(long(p.rows) * p.cellh, long(at.y) + at.h + 64);
    return {x0, y0, int(x1 - x0), int(y1 - y0)};
}

// What the picture is: the sharp enlargement at the fit on black, as the
// terminal shows it; kitty's at the video's size, the video memory scaled by
// the nearest pixel over the cells it spans.
std::vector<std::uint32_t> expected(const pixscreen& s, const model& m, const std::uint8_t* memory)
{
    const pixpicture& p = s.pic;
    if (s.small) {
        std::vector<std::uint32_t> v(std::size_t(m.ww) * m.wh, 0);
        long dw = long(s.kitty.spancols) * p.cellw, dh = long(s.kitty.spanrows) * p.cellh;
        for (long y = 0; y < dh; ++y)
            for (long x = 0; x < dw; ++x) {
                long c = (2 * x + 1) * vga::width / (2 * dw), r = (2 * y + 1) * vga::height / (2 * dh);
                v[std::size_t(p.at.y + y - m.wy) * m.ww + p.at.x + x - m.wx] = vga::palette[memory[r * vga::width + c]];
            }
        return v;
    }
    std::vector<std::uint32_t> pic(std::size_t(p.at.w) * p.at.h), v(std::size_t(m.ww) * m.wh, 0);
    sharpdraw(memory, vga::palette.data(), p.ax, p.ay, 0, p.at.w - 1, 0, p.at.h - 1, pic.data(), p.at.w);
    for (int y = 0; y < p.at.h; ++y)
        for (int x = 0; x < p.at.w; ++x) {
            std::uint32_t c = pic[std::size_t(y) * p.at.w + x];
            if (s.kind == pixsixel)
                c = sixellevel(c >> 16 & 255) << 16 | sixellevel(c >> 8 & 255) << 8 | sixellevel(c & 255);
            v[std::size_t(p.at.y + y - m.wy) * m.ww + p.at.x + x - m.wx] = c;
        }
    return v;
}

// Where two screens differ first, or "".
// Where the terminal's window shows otherwise than `b`: "" when it does not;
// else what differs, with the pictures written as NAME-*.png (pictures.h).
std::string differ(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, const model& m,
                   const std::string& name)
{
    std::string said = comparepictures(a, b, m.ww, m.wh, name);
    return said.empty() ? "" : "in the window at " + std::to_string(m.wx) + "," + std::to_string(m.wy) + ": " + said;
}

struct size {
    int cols, rows, cellw, cellh;
};

// A terminal kept up to date by one screen's frames: after each, its screen
// equals the picture, and now and then a fresh screen's full repaint of the
// same memory is played into a fresh terminal to show the same.
struct follower {
    pixkind kind;
    bool holes = false;  // sixel: the terminal keeps what is under a hole (xterm)
    pixscreen s;
    model term;
    int frames = 0, every = 1;

    void resize(size z)
    {
        pixsetup(s, kind, z.cols, z.rows, z.cellw, z.cellh, true);
        s.sixel.holes = holes;
        term.resize(z.cols, z.rows, z.cellw, z.cellh, window(s));
    }

    void repaint()
    {
        pixrepaint(s);
        term.lose();
    }

    long frame(const std::uint8_t* memory, const damage& changed)
    {
        std::string out;
        bool full = s.full;
        long sent = pixframe(s, memory, changed, out);
        EXPECT_TRUE(sent == 0 || !out.empty());
        if (!out.empty()) {
            std::size_t open = out.find("\033[?2026h");
            EXPECT_NE(open, std::string::npos);
            open = std::min(open, out.size());
            EXPECT_EQ(shownahead(out.substr(0, open)), "") << "ahead of the bracket";
            EXPECT_EQ(out.substr(out.size() - 8), "\033[?2026l");
            if (full && kind == pixkitty) {  // however large, the bracket passes a thin line quickly
                for (const char* send : {"a=T", "a=t", "a=f"})
                    EXPECT_EQ(out.find(send, open), std::string::npos) << "a whole repaint's bracket sends pixels";
            }
        }
        play(term, out);
        std::vector<std::uint32_t> want = expected(s, term, memory);
        EXPECT_EQ(differ(shows(term), want, term, "pixels-frame"), "");
        if (kind == pixkitty) {
            EXPECT_EQ(long(term.images.size()), kittyimages(s.kitty));
            // Each pixel's image (the top byte of its word) is the tiles or a layer on show.
            long lost = 0;
            for (std::uint32_t v : s.pic.shown)
                lost += v >> 24 && (v >> 24 > kittylayers || !s.kitty.layers[(v >> 24) - 1].z);
            EXPECT_EQ(lost, 0) << "pixels shown by layers gone";
        }
        if (frames++ % every == 0) {
            auto wholemem = zeroed<pixscreen>();
            pixscreen& whole = *wholemem;
            pixsetup(whole, kind, term.cols, term.rows, term.cellw, term.cellh, true);
            model fresh;
            fresh.resize(term.cols, term.rows, term.cellw, term.cellh, window(whole));
            std::string all;
            pixframe(whole, memory, damage{}, all);
            play(fresh, all);
            EXPECT_EQ(differ(shows(fresh), expected(whole, fresh, memory), fresh, "pixels-repaint"), "")
                << "a full repaint";
        }
        return sent;
    }
};

struct run {
    pixkind kind;
    std::vector<size> sizes;
    bool holes = false;
};

class Pixels : public testing::TestWithParam<run> {};

// The figure's frames with stray pixels at the edges (some written with the
// value they had), shown or held back at random (their damage merged, as a
// device that skips scanouts does), through repaints and resizes, each size
// in turn; a frame with nothing changed sends nothing. Kitty holds only the
// tiles and layers on show, and none after the way out's deletes.
TEST_P(Pixels, IncrementalFramesShowWhatAFullRepaintShows)
{
    run c = GetParam();
    auto tmem = startfigure();
    trail& t = *tmem;
    auto fmem = zeroed<follower>();
    follower& f = *fmem;
    f.kind = c.kind;
    f.holes = c.holes;
    f.every = 7;
    std::mt19937 dice(11);
    auto pick = [&](int n) { return static_cast<int>(dice() % n); };
    damage held;
    vga::cleardamage(held);
    long sent = 0;
    for (size z : c.sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + " x " + std::to_string(z.rows) + " cells of " + std::to_string(z.cellw) +
                     " x " + std::to_string(z.cellh));
        f.resize(z);
        for (int k = 0; k < 90; ++k) {
            if (pick(3) == 0)
                for (int n = pick(6); n > 0; --n) {
                    int x = pick(3) ? pick(320) : pick(2) * 319, y = pick(3) ? pick(200) : pick(2) * 199;
                    putpixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                             static_cast<std::uint8_t>(pick(2) ? 0 : pick(256)));
                }
            trailstep(t);
            vga::merge(held, memdev::changes());
            if (pick(3) == 0)
                continue;  // held back
            if (k == 45)
                f.repaint();
            if (k == 60 && c.kind == pixkitty)  // z runs out two frames on: new tiles, from the frame's own path
                f.s.kitty.zlast = kittyzmost - 2;
            sent += f.frame(memdev::scanned(), held);
            vga::cleardamage(held);
            if (testing::Test::HasFailure())
                FAIL() << "frame " << k;
        }
    }
    EXPECT_GT(sent, 0);
    f.frame(memdev::scanned(), held);
    wtsync();  // what the step drew after its retrace
    f.frame(memdev::scanned(), memdev::changes());
    // Pixels changed and changed back: damage, but nothing to send.
    std::uint8_t was = memdev::memory()[0];
    putpixel(0, 0, static_cast<std::uint8_t>(was + 1));
    putpixel(0, 0, was);
    wtsync();
    std::string out;
    EXPECT_EQ(pixframe(f.s, memdev::scanned(), memdev::changes(), out), 0);
    EXPECT_EQ(out, "");
    if (c.kind == pixkitty) {
        for (int id : f.term.seen)  // both sets were on show: those deleted since too
            f.term.images[id];
        std::string leave;  // as on the way out
        kittypurge(f.s.kitty, false, leave);
        play(f.term, leave);
        EXPECT_TRUE(f.term.images.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, Pixels,
    testing::Values(run{pixkitty, {{113, 42, 9, 18}, {20, 7, 7, 15}, {300, 80, 5, 14}, {113, 42, 9, 18}}},
                    run{pixsixel, {{170, 58, 6, 13}, {31, 9, 10, 20}, {8, 3, 5, 11}, {216, 75, 6, 13}}},
                    run{pixsixel, {{170, 58, 6, 13}, {31, 9, 10, 20}, {8, 3, 5, 11}, {216, 75, 6, 13}}, true}),
    [](const auto& info) {
        return info.param.kind == pixkitty ? "Kitty" : info.param.holes ? "SixelRuns" : "SixelTiles";
    });

// What an encoder sent again, as it was made before.
long reused(const pixscreen& s) { return s.kind == pixkitty ? s.kitty.made.reused : s.sixel.made.reused; }

class Repeats : public testing::TestWithParam<pixkind> {};

// The figure repeats itself every cycle of the trail, and so does what the
// encoders send: the second cycle's images (kitty's layers, sixel's frames)
// are the first's, sent again as they were made then, and every frame still
// shows exactly the picture.
TEST_P(Repeats, TheCyclesImagesAreSentAgainAsMade)
{
    auto tmem = startfigure();
    trail& t = *tmem;
    auto fmem = zeroed<follower>();
    follower& f = *fmem;
    f.kind = GetParam();
    f.every = 101;
    f.resize({20, 7, 7, 15});
    long first = 0;
    for (int k = 0; k < trailfirst + 2 * trailcycle; ++k) {
        if (k == trailfirst + trailcycle)
            first = reused(f.s);
        trailstep(t);
        f.frame(memdev::scanned(), memdev::changes());
        if (testing::Test::HasFailure())
            FAIL() << "frame " << k;
    }
    EXPECT_GT(reused(f.s) - first, trailcycle * 9 / 10) << "most frames";
}

// Images alike in their rectangle but not in their pixels' colours, or in
// where those are (a stroke and its mirror image; a dot between two corners
// moved to where the enlargement repeats itself), are told apart; one made
// again is sent again as it was made.
TEST_P(Repeats, ImagesAreToldApartByTheirPixels)
{
    memdev::reset();
    setmode(0x13);
    auto fmem = zeroed<follower>();
    follower& f = *fmem;
    f.kind = GetParam();
    f.resize({113, 42, 9, 18});
    auto stroke = [](bool mirrored, std::uint8_t colour) {
        for (int i = 0; i <= 30; ++i)
            putpixel(static_cast<std::int16_t>(100 + i), static_cast<std::int16_t>(mirrored ? 80 - i : 50 + i), colour);
        wtsync();
    };
    f.frame(memdev::scanned(), memdev::changes());
    const std::pair<bool, std::uint8_t> strokes[] = {{false, 15}, {false, 12}, {true, 12}, {false, 15}};
    for (auto [mirrored, colour] : strokes) {
        stroke(mirrored, colour);
        f.frame(memdev::scanned(), memdev::changes());
        stroke(mirrored, 0);  // erased: kitty deletes the layer
        f.frame(memdev::scanned(), memdev::changes());
        if (testing::Test::HasFailure())
            FAIL() << (mirrored ? "mirrored, " : "") << "colour " << int(colour);
    }
    // The dot 20 video pixels on, 63 picture pixels: the same rectangle, the
    // same colours in the same order, in other places.
    for (int dot : {88, 108}) {
        for (std::uint8_t colour : {std::uint8_t(15), std::uint8_t(0)}) {
            putpixel(85, 50, colour);
            putpixel(111, 53, colour);
            putpixel(static_cast<std::int16_t>(dot), 51, colour);
            wtsync();
            f.frame(memdev::scanned(), memdev::changes());
        }
        if (testing::Test::HasFailure())
            FAIL() << "dot at " << dot;
    }
    EXPECT_GT(reused(f.s), 0);
}

INSTANTIATE_TEST_SUITE_P(Encoders, Repeats, testing::Values(pixkitty, pixsixel),
                         [](const auto& info) { return info.param == pixkitty ? "Kitty" : "Sixel"; });

// A line too thin for kitty's picture at full size: the picture goes at the
// video's own size, scaled by the terminal over the cells of the full size's
// (from the first frame on, before the line's rate is known), back at full
// size once the line carries that and small again when it no longer does.
// Every frame shows the memory exactly, also after frames held back long,
// and no update at the video's size takes more than the line passes in a
// second.
TEST(Pixels, AThinLineGetsTheVideosOwnSize)
{
    auto tmem = startfigure();
    trail& t = *tmem;
    auto fmem = zeroed<follower>();
    follower& f = *fmem;
    f.kind = pixkitty;
    f.every = 9;
    f.resize({113, 42, 9, 18});
    f.s.line = 0;
    struct phase {
        double rate;    // bytes a second, 0: not known
        int frames, held;  // frames shown, and steps held back before each
        bool small;     // at the video's size
    };
    const phase phases[] = {{0, 3, 1, true},   {10000, 40, 1, true}, {10000, 20, 40, true},
                            {2e6, 30, 1, false}, {2e6, 10, 40, false}, {20000, 20, 1, true}, {50000, 10, 1, true}};
    damage held;
    vga::cleardamage(held);
    for (const phase& ph : phases) {
        SCOPED_TRACE(std::to_string(ph.rate) + " bytes a second, " + std::to_string(ph.held) + " steps a frame");
        for (int k = 0; k < ph.frames; ++k) {
            for (int j = 0; j < ph.held; ++j) {
                trailstep(t);
                vga::merge(held, memdev::changes());
            }
            if (ph.rate > 0)
                pixline(f.s, ph.rate);
            f.frame(memdev::scanned(), held);
            vga::cleardamage(held);
            EXPECT_EQ(f.s.small, ph.small) << "frame " << k;
            if (ph.small && ph.rate > 0) {
                EXPECT_LE(f.s.lastbracket, ph.rate) << "frame " << k;
            }
            if (testing::Test::HasFailure())
                FAIL() << "frame " << k;
        }
    }
}

// Cells of any size a terminal reports: the picture is never larger than a
// screen needs, centred in the screen, and sizes do not overflow; kitty and
// sixel show it exactly even there.
TEST(Pixels, AnyCellSizeGetsABoundedPicture)
{
    const size sizes[] = {{80, 24, 1000, 1000}, {80, 24, 100000, 100000}, {65535, 65535, 40000, 40000},
                          {1, 1, INT_MAX, INT_MAX}, {300, 100, 1, 1}};
    for (pixkind kind : {pixkitty, pixsixel})
        for (size z : sizes) {
            SCOPED_TRACE(std::to_string(z.cols) + " x " + std::to_string(z.rows) + " cells of " + std::to_string(z.cellw));
            auto tmem = startfigure();
            trail& t = *tmem;
            auto fmem = zeroed<follower>();
            follower& f = *fmem;
            f.kind = kind;
            f.every = 1;
            for (int x = 0; x < vga::width; ++x)  // across the picture, to its corners
                putpixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(x * 199 / 319), 15);
            wtsync();
            f.resize(z);
            const fit& at = f.s.pic.at;
            EXPECT_LE(at.w, kind == pixsixel && z.cellw > sixelmost ? sixelmost : picturemost);
            EXPECT_LE(std::abs(at.w * 3 - at.h * 4), 4) << "4:3";
            long long w = std::min<long long>((long long)z.cols * z.cellw, INT_MAX / 4);
            EXPECT_LE(std::llabs(2LL * at.x + at.w - w), z.cellw > picturemost ? 2LL * z.cellw : 2) << "centred";
            for (int k = 0; k < 3; ++k) {
                trailstep(t);
                f.frame(memdev::scanned(), memdev::changes());
            }
        }
}

}  // namespace
