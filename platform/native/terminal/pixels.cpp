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

// Whole-screen black: plain attributes, a black background, every cell erased.
void clearscreen(std::string& out) { out += "\033[0m\033[48;2;0;0;0m\033[2J"; }

}  // namespace

void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced)
{
    s.kind = kind;
    s.synced = synced;
    pixpicture& p = s.pic;
    p.cols = std::max(cols, 1);
    p.rows = std::max(rows, 1);
    p.cellw = std::max(cellw, 1);
    p.cellh = std::max(cellh, 1);
    // Sixel images begin at a cell and draw no farther than sixelmost from
    // there: in cells larger than that the picture fits one image.
    bool huge = kind == pixsixel && (p.cellw > sixelmost || p.cellh > sixelmost);
    int most = huge ? sixelmost : picturemost;
    p.at = fit43within(extent(p.cols, p.cellw), extent(p.rows, p.cellh), most, most * 3 / 4);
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
        out += syncbegin;
    std::size_t body = out.size();
    long pixels = 0;
    if (s.full) {
        s.full = false;
        if (s.purge)
            out += pixdelete;
        s.purge = false;
        picturedraw(p, memory);
        std::memcpy(s.drawn.data(), memory, s.drawn.size());
        clearscreen(out);
        if (s.kind == pixsixel)
            out += sixelenter;
        if (s.kind == pixkitty) {
            kittyfull(s.kitty, p, out);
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
    return pixels;
}
