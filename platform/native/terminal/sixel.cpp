// Sixel. A frame's images start at the cell at the top left of what changed
// (in blocks of cells no larger than a terminal draws) and draw in each band
// of six rows only the pixels that changed, in runs of one colour with run
// lengths; every other pixel is a hole (P2 = 1) and keeps what the screen
// shows. The runs go left to right on as few passes over the band as their
// overlaps allow: a run follows the one before it on a pass after a hole, so
// that only a pass's first run has a hole from the image's left edge. A new
// image takes over where one runs out of registers.

#include "platform/native/terminal/sixel.h"

#include <algorithm>
#include <climits>

namespace {

// Colour registers an image defines at most.
constexpr int registers = 255;

// The hash of colours: a power of two, emptied when half full.
constexpr std::size_t hashsize = 4096;
constexpr std::uint32_t nokey = 0xffffffff;
constexpr std::uint64_t nokey64 = ~std::uint64_t(0);


int percent(int c) { return (c * 100 + 127) / 255; }

std::uint32_t colourkey(std::uint32_t rgb)
{
    return static_cast<std::uint32_t>(percent(rgb >> 16 & 255) << 16 | percent(rgb >> 8 & 255) << 8 |
                                      percent(rgb & 255));
}

// The hash entry for `key`, made when there is none. A half-full hash grows.
sixelcolour& lookup(sixelimages& x, std::uint32_t key)
{
    std::size_t mask = x.colours.size() - 1, at = (key * 2654435761u >> 12) & mask;
    while (x.colours[at].key != key && x.colours[at].key != nokey)
        at = (at + 1) & mask;
    if (x.colours[at].key == key)
        return x.colours[at];
    if (2 * (x.filled + 1) > x.colours.size()) {
        std::vector<sixelcolour> old(2 * x.colours.size(), sixelcolour{nokey, -1, 0, -1, 0});
        old.swap(x.colours);
        x.filled = 0;
        for (const sixelcolour& c : old)
            if (c.key != nokey)
                lookup(x, c.key) = c;
        return lookup(x, key);
    }
    ++x.filled;
    return x.colours[at] = {key, -1, 0, -1, 0};
}

void repeat(std::string& out, long count, char c)
{
    if (count >= 4) {
        out += '!';
        decimal(out, count);
        out += c;
    } else {
        out.append(static_cast<std::size_t>(count), c);
    }
}

// A block of the frame's images: all start at the cell (col, row), whose top
// left is screen pixel (ox, oy), and draw screen columns ox ... xend - 1;
// band k is screen rows oy + 6k ... oy + 6k + 5.
struct block {
    sixelimages& x;
    pixpicture& p;
    std::string& out;
    int col, row, ox, oy, xend;
    bool open = false;
    int at = 0;            // the band the open image is on
    bool started = false;  // a colour drawn in that band already
    int regs = 0;          // registers the open image defined
    int selected = -1;     // the register it has selected
    std::size_t from = 0;  // the first of x.byrow that may reach the band
};

void endimage(block& f)
{
    if (f.open)
        f.out += "\033\\";
    f.open = false;
}

// The open image on band `k`; the new lines that reach it come before any
// pixel is drawn below them.
void reach(block& f, int k)
{
    if (!f.open) {
        cursorto(f.out, f.col, f.row);
        f.out += "\033P9;1q";
        f.open = true;
        f.at = 0, f.started = false;
        f.regs = 0, f.selected = -1;
        ++f.x.image;
    }
    if (k > f.at) {
        f.out.append(static_cast<std::size_t>(k - f.at), '-');
        f.at = k, f.started = false;
    }
}

// Gathers the fresh pixels of screen rows [y0, y1) (within band k) and the
// image's columns under the frame's rectangles into `x.dots`, sorted by
// colour, then by column; they are fresh no more.
void gather(block& f, int k, int y0, int y1)
{
    sixelimages& x = f.x;
    pixpicture& p = f.p;
    if (x.colours.empty() || x.filled > hashsize / 2)  // forget the colours of long ago
        x.colours.assign(hashsize, sixelcolour{nokey, -1, 0, -1, 0}), x.filled = 0;
    ++x.band;
    x.used.clear();
    x.dots.clear();
    int top = f.oy + 6 * k;
    bool ordered = true;
    // The rectangles by their top rows; those above the band end before it.
    for (std::size_t j = f.from; j < x.byrow.size() && x.byrow[j].y0 <= y1 - 1 - p.at.y; ++j) {
        const rect& r = x.byrow[j];
        if (j == f.from && r.y1 < y0 - p.at.y) {
            ++f.from;
            continue;
        }
        int a = std::max(r.y0, y0 - p.at.y), b = std::min(r.y1, y1 - 1 - p.at.y);
        int left = std::max(r.x0, f.ox - p.at.x), right = std::min(r.x1, f.xend - 1 - p.at.x);
        if (a > b || left > right)
            continue;
        ordered = ordered && x.dots.empty();
        std::uint32_t last = nokey, rgb = nokey;
        int inband = 0;
        for (int px = left; px <= right; ++px)
            for (int py = a; py <= b; ++py) {
                std::size_t i = std::size_t(py) * p.at.w + px;
                if (!p.fresh[i])
                    continue;
                p.fresh[i] = 0;
                if (p.shown[i] != rgb) {  // a colour new to the run, perhaps the same register's
                    rgb = p.shown[i];
                    if (std::uint32_t key = colourkey(rgb); key != last) {
                        sixelcolour& c = lookup(x, key);
                        if (c.band != x.band)
                            c.band = x.band, c.inband = static_cast<int>(x.used.size()), x.used.push_back(key);
                        last = key, inband = c.inband;
                    }
                }
                x.dots.push_back(std::uint64_t(inband) << 40 | std::uint64_t(p.at.x + px - f.ox) << 3 |
                                 std::uint64_t(p.at.y + py - top));
            }
    }
    // By colour (a counting sort keeps each rectangle's columns in order).
    x.count.assign(x.used.size() + 1, 0);
    for (std::uint64_t d : x.dots)
        ++x.count[(d >> 40) + 1];
    for (std::size_t i = 1; i < x.count.size(); ++i)
        x.count[i] += x.count[i - 1];
    x.sorted.resize(x.dots.size());
    x.next.assign(x.count.begin(), x.count.end() - 1);
    for (std::uint64_t d : x.dots)
        x.sorted[static_cast<std::size_t>(x.next[d >> 40]++)] = d;
    if (!ordered)
        for (std::size_t i = 0; i + 1 < x.count.size(); ++i)
            std::sort(x.sorted.begin() + x.count[i], x.sorted.begin() + x.count[i + 1]);
}

long column(std::uint64_t dot) { return static_cast<long>(dot >> 3 & 0x1fffffffff); }

// Draws the gathered dots x.sorted[from ... to) (of one colour, c in the
// band) on band k from column `pos` (the position after what was drawn
// before): a hole up to each column, runs of equal sixels as one. A colour
// new to the image takes a register. Returns the position after the last.
long paint(block& f, int k, const sixelpiece& piece, long pos)
{
    sixelimages& x = f.x;
    sixelcolour& colour = lookup(x, x.used[static_cast<std::size_t>(piece.colour)]);
    bool define = !f.open || colour.image != x.image;
    if (define) {
        if (f.open && f.regs == registers) {
            endimage(f);
            pos = 0;
        }
        reach(f, k);
        colour.image = x.image, colour.reg = f.regs++;
        // A definition does not select the register (xterm): then its number again.
        f.out += '#';
        decimal(f.out, colour.reg);
        for (int shift : {16, 8, 0}) {
            f.out += shift == 16 ? ";2;" : ";";
            decimal(f.out, colour.key >> shift & 255);
        }
    }
    if (colour.reg != f.selected) {
        f.out += '#';
        decimal(f.out, colour.reg);
        f.selected = colour.reg;
    }
    f.started = true;
    long run = 0;
    char prev = 0;
    auto put = [&](char ch, long n) {
        if (ch != prev && run)
            repeat(f.out, run, prev), run = 0;
        prev = ch, run += n;
    };
    for (std::size_t at = piece.from; at < piece.to;) {
        long col = column(x.sorted[at]);
        int bits = 0;
        for (; at < piece.to && column(x.sorted[at]) == col; ++at)
            bits |= 1 << (x.sorted[at] & 7);
        if (col > pos)
            put('?', col - pos);
        put(static_cast<char>(63 + bits), 1);
        pos = col + 1;
    }
    repeat(f.out, run, prev);
    return pos;
}

// Draws the gathered dots on band k in pieces, a colour's runs of adjacent
// columns (each selected again, unless selected already: another colour's
// piece may fill the gap, which pays more than a hole in one colour). A piece
// that starts right of where the one before ended follows it on the same
// pass; the others wait for a pass from the image's left edge (`$`). Each
// pass takes the pieces in the order of their first columns, each the first
// one that fits: no fewer passes can hold them.
void draw(block& f, int k)
{
    sixelimages& x = f.x;
    x.pieces.clear();
    x.order.clear();
    for (std::size_t c = 0; c < x.used.size(); ++c) {
        std::size_t from = static_cast<std::size_t>(x.count[c]), end = static_cast<std::size_t>(x.count[c + 1]);
        for (std::size_t at = from + 1; at <= end; ++at)
            if (at == end || column(x.sorted[at]) > column(x.sorted[at - 1]) + 1) {
                x.order.push_back(std::uint64_t(column(x.sorted[from])) << 32 | x.pieces.size());
                x.pieces.push_back({static_cast<int>(c), from, at});
                from = at;
            }
    }
    std::sort(x.order.begin(), x.order.end());
    for (std::size_t left = x.order.size(); left > 0;) {
        reach(f, k);
        if (f.started)
            f.out += '$';
        long pos = 0;
        for (std::uint64_t& o : x.order) {
            if (o == nokey64 || static_cast<long>(o >> 32) < pos)
                continue;
            pos = paint(f, k, x.pieces[o & 0xffffffff], pos);
            o = nokey64, --left;
        }
    }
}

}  // namespace

int sixellevel(int c) { return (percent(c) * 255 + 50) / 100; }

namespace {

long drawall(sixelimages& x, pixpicture& p, std::string& out)
{
    int xmin = INT_MAX, xmax = -1, ymin = INT_MAX, ymax = -1;
    for (const rect& r : p.changed) {
        xmin = std::min(xmin, r.x0), xmax = std::max(xmax, r.x1);
        ymin = std::min(ymin, r.y0), ymax = std::max(ymax, r.y1);
    }
    xmin += p.at.x, xmax += p.at.x, ymin += p.at.y, ymax += p.at.y;
    // A sixel new line scrolls the screen once what is drawn reaches into the
    // last text row: there each band is an image of its own from the row's
    // top, reached by new lines that come before anything is drawn, and ended
    // without one.
    x.byrow.assign(p.changed.begin(), p.changed.end());
    std::sort(x.byrow.begin(), x.byrow.end(), [](const rect& a, const rect& b) { return a.y0 < b.y0; });
    int low = static_cast<int>(std::min<long long>((long long)(p.rows - 1) * p.cellh, INT_MAX));
    // Images in blocks of whole cells no larger than a terminal draws.
    int across = std::max(1, sixelmost / p.cellw), down = std::max(1, sixelmost / p.cellh);
    long drawn = 0;
    for (int row = ymin / p.cellh; row <= ymax / p.cellh; row += down)
        for (int col = xmin / p.cellw; col <= xmax / p.cellw; col += across) {
            int ox = col * p.cellw, oy = row * p.cellh;
            int xend = static_cast<int>(std::min<long long>((long long)(col + across) * p.cellw, INT_MAX));
            int yend = static_cast<int>(std::min<long long>((long long)(row + down) * p.cellh, (long long)ymax + 1));
            block f{x, p, out, col, row, ox, oy, xend};
            int upper = std::min(yend, low);
            for (int k = (std::max(ymin, oy) - oy) / 6; oy + 6 * k < upper; ++k) {
                gather(f, k, std::max(oy + 6 * k, ymin), std::min(oy + 6 * k + 6, upper));
                draw(f, k);
                drawn += static_cast<long>(x.dots.size());
            }
            endimage(f);
            if (yend <= low)
                continue;
            block g{x, p, out, col, p.rows - 1, ox, low, xend};
            for (int k = (std::max(ymin, low) - low) / 6; low + 6 * k < yend; ++k) {
                gather(g, k, std::max(low + 6 * k, ymin), std::min(low + 6 * k + 6, yend));
                draw(g, k);
                endimage(g);
                drawn += static_cast<long>(x.dots.size());
            }
        }
    return drawn;
}

}  // namespace

long sixeldraw(sixelimages& x, pixpicture& p, std::string& out)
{
    if (p.changed.empty())
        return 0;
    if (p.freshat.empty())  // a repaint
        return drawall(x, p, out);
    pixmixer m;
    for (const rect& r : p.changed)
        pixmix(m, r);
    for (std::uint32_t at : p.freshat)
        pixmix(m, at, p.shown[at] & colourbits);
    pixkey key = pixmixed(m);
    if (const sixelimages::frame* made = pixfound(x.made, key)) {
        for (std::uint32_t at : p.freshat)
            p.fresh[at] = 0;
        out += made->text;
        return made->drawn;
    }
    std::size_t start = out.size();
    long drawn = drawall(x, p, out);
    pixkeep(x.made, key, sixelimages::frame{out.substr(start), drawn}, out.size() - start);
    return drawn;
}
