// The picture in pixels for terminals that show images: its layout, and each
// frame's changed pixels, found from the damage and handed to kitty.cpp or
// sixel.cpp.

#include "platform/native/terminal/pixels.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/native/terminal/escapes.h"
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

// Whole-screen black: plain attributes, a black background, every cell
// erased. For kitty from the top left down, not the whole display: that
// (ED 2) also frees the images sent ahead of the bracket and not placed yet
// (0.26.5; ours on show are deleted by id).
void clearscreen(std::string& out, pixkind kind)
{
    out += kind == pixkitty ? "\033[0m\033[48;2;0;0;0m\033[H\033[J" : "\033[0m\033[48;2;0;0;0m\033[2J";
}

// Kitty (0.26.5) shows a synchronized update that takes longer than about 2 s
// to arrive as far as it got: a frame's update may take `safe` on the line at
// the rate it has shown. At full size the figure's largest updates (a whole
// repaint, or all of the trail anew after frames held back) are up to
// `perpixel` bytes a pixel of the picture (0.032 measured at 1008 x 756).
constexpr double safe = 1.0;  // seconds
constexpr double perpixel = 0.05;

// Lays the picture out for s's cells: at full size, or with s.small at the
// video's own size, placed over the whole cells nearest the full size's box.
void lay(pixscreen& s)
{
    pixpicture& p = s.pic;
    p.cols = s.cols, p.rows = s.rows, p.cellw = s.cellw, p.cellh = s.cellh;
    // Sixel images begin at a cell and draw no farther than sixelmost from
    // there: in cells larger than that the picture fits one image.
    bool huge = s.kind == pixsixel && (p.cellw > sixelmost || p.cellh > sixelmost);
    int most = huge ? sixelmost : picturemost;
    p.at = fit43within(extent(p.cols, p.cellw), extent(p.rows, p.cellh), most, most * 3 / 4);
    // In a cell larger than any picture, the picture starts at its top left:
    // images and edits begin at cells, no farther from the picture than that.
    if (huge || p.at.x % p.cellw > picturemost)
        p.at.x -= p.at.x % p.cellw;
    if (huge || p.at.y % p.cellh > picturemost)
        p.at.y -= p.at.y % p.cellh;
    s.fullat = p.at;
    int spancols = 0, spanrows = 0;
    if (s.small) {
        auto nearest = [](long long v, int cell) { return static_cast<int>((v + cell / 2) / cell); };
        int c0 = nearest(p.at.x, p.cellw), r0 = nearest(p.at.y, p.cellh);
        spancols = std::max(nearest(p.at.x + p.at.w, p.cellw), c0 + 1) - c0;
        spanrows = std::max(nearest(p.at.y + p.at.h, p.cellh), r0 + 1) - r0;
        p.at = {c0 * p.cellw, r0 * p.cellh, vga::width, vga::height};
    }
    sharpaxis(p.ax, vga::width, p.at.w);
    sharpaxis(p.ay, vga::height, p.at.h);
    p.shown.assign(std::size_t(p.at.w) * p.at.h, 0);
    p.fresh.assign(p.shown.size(), 0);
    s.drawn.assign(std::size_t(vga::width) * vga::height, 0);
    kittylayout(s.kitty, p, spancols, spanrows);
    s.full = true;
}

// Whether kitty's next frame goes at the video's size: from the first whole
// repaint on while the line's rate is not known; while the largest update to
// be expected at full size, or the latest, takes longer than `safe`; and,
// once full size was given up for the line since the layout, until the line
// passes twice the largest in that time (a line near the edge does not swap
// sizes back and forth).
bool shrunk(const pixscreen& s)
{
    if (s.kind != pixkitty || s.line < 0)
        return false;
    if (s.line == 0)
        return s.small || s.full;
    double budget = s.line * safe;
    double largest = std::max(perpixel * s.fullat.w * s.fullat.h, double(s.fullbytes));
    if (s.small)
        return budget < (s.fellback ? 2 : 1) * largest;
    return budget < largest || s.lastbracket > budget;
}

}  // namespace

void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced)
{
    s.kind = kind;
    s.synced = synced;
    s.cols = std::max(cols, 1);
    s.rows = std::max(rows, 1);
    s.cellw = std::max(cellw, 1);
    s.cellh = std::max(cellh, 1);
    s.fullbytes = 0;
    s.lastbracket = 0;
    s.fellback = false;
    s.plan.cost = blockcost;
    s.plan.most = blocksmost;
    s.plan.recent = blocksrecent;
    pixforget(s.sixel.made);
    lay(s);
}

void pixline(pixscreen& s, double rate) { s.line = std::max(rate, 0.0); }

void pixrepaint(pixscreen& s) { s.full = true; }

void pixpurge(pixscreen& s)
{
    s.full = true;
    s.purge = s.kind == pixkitty;
}

long pixframe(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out)
{
    if (bool small = shrunk(s); small != s.small) {
        s.fellback = s.fellback || (small && s.line > 0);
        s.small = small;
        lay(s);
    }
    pixpicture& p = s.pic;
    if (s.small && !s.full) {
        // At the video's size every frame that changes anything is a new
        // image, sent ahead of the bracket as a whole repaint is: kitty
        // (0.26.5) drops an edit of an image that reaches it in more than
        // one read inside a synchronized update, as a thin line brings it.
        planclear(s.plan);
        plandiff(s.plan, changed, memory, s.drawn.data(), p.ax, p.ay, gap);
        if (s.plan.rects.empty())
            return 0;
        s.full = true;
    }
    std::size_t start = out.size();
    if (s.synced)
        out += syncbegin;
    std::size_t body = out.size();
    long pixels = 0;
    bool whole = s.full;
    if (s.full) {
        s.full = false;
        bool purge = s.purge;
        s.purge = false;
        picturedraw(p, memory);
        std::memcpy(s.drawn.data(), memory, s.drawn.size());
        clearscreen(out, s.kind);
        if (s.kind == pixsixel)
            out += sixelenter;
        if (s.kind == pixkitty) {
            // The new tiles go ahead of the bracket, which only places them:
            // what the terminal shows stays the last frame until all of this
            // one is there, however long the line takes to pass it.
            s.ahead.clear();
            kittyfull(s.kitty, p, s.ahead, out);
            out.insert(start, s.ahead);
            body += s.ahead.size();
            if (purge)
                kittypurge(s.kitty, true, out);
            pixels = long(p.at.w) * p.at.h;
        } else {
            // On the black screen only what is not black is drawn.
            for (std::size_t i = 0; i < p.shown.size(); ++i)
                p.fresh[i] = p.shown[i] != 0;
            p.changed.push_back({0, 0, p.at.w - 1, p.at.h - 1});
            pixels = sixeldraw(s.sixel, p, out);
        }
    } else {
        planclear(s.plan);
        plandiff(s.plan, changed, memory, s.drawn.data(), p.ax, p.ay, gap);
        picturediff(p, memory, s.plan.rects);
        if (!p.changed.empty())
            pixels = s.kind == pixkitty ? kittyedits(s.kitty, p, out) : sixeldraw(s.sixel, p, out);
    }
    if (out.size() == body) {
        out.resize(start);
        return 0;
    }
    if (s.synced)
        out += syncend;
    s.lastbracket = static_cast<long>(out.size() - body);
    if (whole && !s.small)
        s.fullbytes = static_cast<long>(out.size() - start);
    return pixels;
}
