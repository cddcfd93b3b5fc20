// The picture in pixels for terminals that show images: its layout, and the
// pixels that changed, found from the damage and handed to kitty.cpp or
// sixel.cpp.

#include "platform/native/terminal/pixels.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/vga.h"

namespace {

// Changed video pixels fewer than `gap` apart in a row are one block; a
// rectangle more costs about as much as drawing and comparing `blockcost`
// picture pixels, and a frame takes at most `blocksmost` (the trail's lines
// are diagonal: large rectangles around them are mostly drawn for nothing).
// A block, coming a row below the last, is tried against the newest
// `blocksrecent` rectangles only (about as few pixels, a tenth less work).
constexpr int gap = 4;
constexpr long blockcost = 16;
constexpr std::size_t blocksmost = 512, blocksrecent = 4;

// `n` cells of `size` pixels, bounded so that the picture's coordinates and
// sums of a few of them stay ints.
int extent(int n, int size) { return static_cast<int>(std::min<long long>((long long)n * size, INT_MAX / 4)); }

// Whole-screen black: plain attributes, a black background, every cell erased.
void clearscreen(std::string& out) { out += "\033[0m\033[48;2;0;0;0m\033[2J"; }

// Draws the picture's pixels in `r` anew, a row at a time into `row`; those
// that differ from `shown` are shown and fresh from now on. Returns their
// bounds (x1 < x0: none). A row that reads what the one above read is that
// row again, and is not drawn.
rect redraw(pixpicture& p, const std::uint8_t* memory, const rect& r, std::vector<std::uint32_t>& row)
{
    rect b{r.x1 + 1, r.y1 + 1, r.x0 - 1, r.y0 - 1};
    int w = r.x1 - r.x0 + 1;
    if (row.size() < std::size_t(w))
        row.resize(std::size_t(w));
    const std::uint32_t* now = row.data();
    for (int y = r.y0; y <= r.y1; ++y) {
        if (y == r.y0 || !asbefore(p.ay, y))
            sharprow(memory, vga::palette.data(), p.ax, p.ay, r.x0, r.x1, y, row.data());
        std::size_t at = std::size_t(y) * p.at.w;
        std::uint32_t* was = p.shown.data() + at;
        std::uint8_t* fresh = p.fresh.data() + at;
        for (int x = r.x0; x <= r.x1; ++x)
            if (std::uint32_t v = now[x - r.x0]; v != (was[x] & colourbits)) {
                was[x] = v | (was[x] & ~colourbits);
                fresh[x] = 1;
                p.freshat.push_back(static_cast<std::uint32_t>(at + x));
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), y};
            }
    }
    return b;
}

}  // namespace

pixkey pixmixed(pixmixer m)
{
    pixmix(m, m.n);
    auto finish = [](std::uint64_t x) {
        x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdull;
        x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ull;
        return x ^ (x >> 33);
    };
    return {finish(m.a[0]) ^ std::rotl(finish(m.a[1]), 17), finish(m.b[0] ^ 0x5851f42d4c957f2dull) + finish(m.b[1])};
}

void cursorto(std::string& out, int col, int row)
{
    out += "\033[";
    decimal(out, long(row) + 1);
    out += ';';
    decimal(out, long(col) + 1);
    out += 'H';
}

void decimal(std::string& out, long v)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    while (n)
        out += digits[--n];
}

void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced)
{
    s.kind = kind;
    s.synced = synced;
    pixpicture& p = s.pic;
    p.cols = std::max(cols, 1);
    p.rows = std::max(rows, 1);
    p.cellw = std::max(cellw, 1);
    p.cellh = std::max(cellh, 1);
    p.at = fit43(extent(p.cols, p.cellw), extent(p.rows, p.cellh));
    // Sixel images begin at a cell and draw no farther than sixelmost from
    // there: in cells larger than that the picture fits one image.
    bool huge = kind == pixsixel && (p.cellw > sixelmost || p.cellh > sixelmost);
    int most = huge ? sixelmost : picturemost;
    if (p.at.w > most) {
        int w = most, h = most * 3 / 4;
        p.at = {p.at.x + (p.at.w - w) / 2, p.at.y + (p.at.h - h) / 2, w, h};
    }
    // In a cell larger than any picture, the picture starts at its top left:
    // images and edits begin at cells, no farther from the picture than that.
    if (huge || p.at.x % p.cellw > picturemost)
        p.at.x -= p.at.x % p.cellw;
    if (huge || p.at.y % p.cellh > picturemost)
        p.at.y -= p.at.y % p.cellh;
    sharpaxis(p.ax, vga::width, p.at.w);
    sharpaxis(p.ay, vga::height, p.at.h);
    p.shown.assign(std::size_t(p.at.w) * p.at.h, 0);
    p.fresh.assign(p.shown.size(), 0);
    s.drawn.assign(std::size_t(vga::width) * vga::height, 0);
    s.plan.cost = blockcost;
    s.plan.most = blocksmost;
    s.plan.recent = blocksrecent;
    kittylayout(s.kitty, p);
    pixforget(s.sixel.made);
    s.full = true;
}

void pixrepaint(pixscreen& s) { s.full = true; }

void pixpurge(pixscreen& s)
{
    s.full = true;
    s.purge = s.kind == pixkitty;
}

long pixframe(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out)
{
    pixpicture& p = s.pic;
    std::size_t start = out.size();
    if (s.synced)
        out += "\033[?2026h";
    std::size_t body = out.size();
    long sent = 0;
    p.changed.clear();
    p.freshat.clear();
    p.freshfrom.clear();
    if (s.full) {
        s.full = false;
        if (s.purge)
            out += pixdelete;
        s.purge = false;
        sharpdraw(memory, vga::palette.data(), p.ax, p.ay, 0, p.at.w - 1, 0, p.at.h - 1, p.shown.data(), p.at.w);
        std::memcpy(s.drawn.data(), memory, s.drawn.size());
        clearscreen(out);
        if (s.kind == pixkitty) {
            kittyfull(s.kitty, p, out);
            sent = long(p.at.w) * p.at.h;
        } else {
            // On the black screen only what is not black is drawn.
            for (std::size_t i = 0; i < p.shown.size(); ++i)
                p.fresh[i] = p.shown[i] != 0;
            p.changed.push_back({0, 0, p.at.w - 1, p.at.h - 1});
            sent = sixeldraw(s.sixel, p, out);
        }
    } else {
        planclear(s.plan);
        plandiff(s.plan, changed, memory, s.drawn.data(), p.ax, p.ay, gap);
        for (const rect& r : s.plan.rects) {
            pixprefetch(p.shown, p.at.w, r);
            pixprefetch(p.fresh, p.at.w, r);
        }
        for (const rect& r : s.plan.rects) {
            std::size_t from = p.freshat.size();
            if (rect b = redraw(p, memory, r, s.row); b.x0 <= b.x1) {
                p.changed.push_back(b);
                p.freshfrom.push_back(static_cast<std::uint32_t>(from));
            }
        }
        p.freshfrom.push_back(static_cast<std::uint32_t>(p.freshat.size()));
        if (!p.changed.empty())
            sent = s.kind == pixkitty ? kittyedits(s.kitty, p, out) : sixeldraw(s.sixel, p, out);
    }
    if (out.size() == body) {
        out.resize(start);
        return 0;
    }
    if (s.synced)
        out += "\033[?2026l";
    return sent;
}
