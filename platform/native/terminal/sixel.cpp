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

#include "platform/native/terminal/escapes.h"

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
sixelcolour& lookup(sixelimages& work, std::uint32_t key)
{
    std::size_t mask = work.colours.size() - 1, at = (key * 2654435761u >> 12) & mask;
    while (work.colours[at].key != key && work.colours[at].key != nokey)
        at = (at + 1) & mask;
    if (work.colours[at].key == key)
        return work.colours[at];
    if (2 * (work.filled + 1) > work.colours.size()) {
        std::vector<sixelcolour> old(2 * work.colours.size(), sixelcolour{nokey, -1, 0, -1, 0});
        old.swap(work.colours);
        work.filled = 0;
        for (const sixelcolour& c : old)
            if (c.key != nokey)
                lookup(work, c.key) = c;
        return lookup(work, key);
    }
    ++work.filled;
    return work.colours[at] = {key, -1, 0, -1, 0};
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
struct imageblock {
    sixelimages& work;
    pixpicture& p;
    std::string& out;
    int col, row, ox, oy, xend;
    bool open = false;
    int at = 0;            // the band the open image is on
    bool started = false;  // a colour drawn in that band already
    int regs = 0;          // registers the open image defined
    int selected = -1;     // the register it has selected
    std::size_t from = 0;  // the first of work.byrow that may reach the band
};

void endimage(imageblock& block)
{
    if (block.open)
        block.out += "\033\\";
    block.open = false;
}

// The open image on band `k`; the new lines that reach it come before any
// pixel is drawn below them.
void reach(imageblock& block, int k)
{
    if (!block.open) {
        cursorto(block.out, block.col, block.row);
        block.out += "\033P9;1q";
        block.open = true;
        block.at = 0, block.started = false;
        block.regs = 0, block.selected = -1;
        ++block.work.image;
    }
    if (k > block.at) {
        block.out.append(static_cast<std::size_t>(k - block.at), '-');
        block.at = k, block.started = false;
    }
}

void bycolour(sixelimages& work, bool ordered);

// A new band: no colours used in it yet, no dots.
void newband(sixelimages& work)
{
    if (work.colours.empty() || work.filled > hashsize / 2)  // forget the colours of long ago
        work.colours.assign(hashsize, sixelcolour{nokey, -1, 0, -1, 0}), work.filled = 0;
    ++work.band;
    work.used.clear();
    work.dots.clear();
}

// The band's index of the colour of `rgb`, listed in work.used at its first
// use; `last` and `inband`, the key and index of the pixel before, save a
// look-up where the register is the same.
int inbandof(sixelimages& work, std::uint32_t rgb, std::uint32_t& last, int inband)
{
    std::uint32_t key = colourkey(rgb);
    if (key == last)
        return inband;
    sixelcolour& c = lookup(work, key);
    if (c.band != work.band)
        c.band = work.band, c.inband = static_cast<int>(work.used.size()), work.used.push_back(key);
    last = key;
    return c.inband;
}

// Gathers the fresh pixels of screen rows [y0, y1) (within band k) and the
// image's columns under the frame's rectangles into `work.dots`, sorted by
// colour, then by column; they are fresh no more.
void gather(imageblock& block, int k, int y0, int y1)
{
    sixelimages& work = block.work;
    pixpicture& p = block.p;
    newband(work);
    int top = block.oy + 6 * k;
    bool ordered = true;
    // The rectangles by their top rows; those above the band end before it.
    for (std::size_t j = block.from; j < work.byrow.size() && work.byrow[j].y0 <= y1 - 1 - p.at.y; ++j) {
        const rect& r = work.byrow[j];
        if (j == block.from && r.y1 < y0 - p.at.y) {
            ++block.from;
            continue;
        }
        int a = std::max(r.y0, y0 - p.at.y), b = std::min(r.y1, y1 - 1 - p.at.y);
        int left = std::max(r.x0, block.ox - p.at.x), right = std::min(r.x1, block.xend - 1 - p.at.x);
        if (a > b || left > right)
            continue;
        ordered = ordered && work.dots.empty();
        std::uint32_t last = nokey, rgb = nokey;
        int inband = 0;
        for (int px = left; px <= right; ++px)
            for (int py = a; py <= b; ++py) {
                std::size_t i = std::size_t(py) * p.at.w + px;
                if (!p.fresh[i])
                    continue;
                p.fresh[i] = 0;
                if (p.shown[i] != rgb)  // a colour new to the run, perhaps the same register's
                    rgb = p.shown[i], inband = inbandof(work, rgb, last, inband);
                work.dots.push_back(std::uint64_t(inband) << 40 | std::uint64_t(p.at.x + px - block.ox) << 3 |
                                 std::uint64_t(p.at.y + py - top));
            }
    }
    bycolour(work, ordered);
}

// Sorts work.dots into work.sorted by colour, then column (a counting sort
// keeps the columns in order where they came in order: `ordered`).
void bycolour(sixelimages& work, bool ordered)
{
    work.count.assign(work.used.size() + 1, 0);
    for (std::uint64_t d : work.dots)
        ++work.count[(d >> 40) + 1];
    for (std::size_t i = 1; i < work.count.size(); ++i)
        work.count[i] += work.count[i - 1];
    work.sorted.resize(work.dots.size());
    work.next.assign(work.count.begin(), work.count.end() - 1);
    for (std::uint64_t d : work.dots)
        work.sorted[static_cast<std::size_t>(work.next[d >> 40]++)] = d;
    if (!ordered)
        for (std::size_t i = 0; i + 1 < work.count.size(); ++i)
            std::sort(work.sorted.begin() + work.count[i], work.sorted.begin() + work.count[i + 1]);
}

long column(std::uint64_t dot) { return static_cast<long>(dot >> 3 & 0x1fffffffff); }

// Draws the gathered dots work.sorted[from ... to) (of one colour, c in the
// band) on band k from column `pos` (the position after what was drawn
// before): a hole up to each column, runs of equal sixels as one. A colour
// new to the image takes a register. Returns the position after the last.
long paint(imageblock& block, int k, const sixelpiece& piece, long pos)
{
    sixelimages& work = block.work;
    sixelcolour& colour = lookup(work, work.used[static_cast<std::size_t>(piece.colour)]);
    bool define = !block.open || colour.image != work.image;
    if (define) {
        if (block.open && block.regs == registers) {
            endimage(block);
            pos = 0;
        }
        reach(block, k);
        colour.image = work.image, colour.reg = block.regs++;
        // A definition does not select the register (xterm): then its number again.
        block.out += '#';
        decimal(block.out, colour.reg);
        for (int shift : {16, 8, 0}) {
            block.out += shift == 16 ? ";2;" : ";";
            decimal(block.out, colour.key >> shift & 255);
        }
    }
    if (colour.reg != block.selected) {
        block.out += '#';
        decimal(block.out, colour.reg);
        block.selected = colour.reg;
    }
    block.started = true;
    long run = 0;
    char prev = 0;
    auto put = [&](char ch, long n) {
        if (ch != prev && run)
            repeat(block.out, run, prev), run = 0;
        prev = ch, run += n;
    };
    for (std::size_t at = piece.from; at < piece.to;) {
        long col = column(work.sorted[at]);
        int bits = 0;
        for (; at < piece.to && column(work.sorted[at]) == col; ++at)
            bits |= 1 << (work.sorted[at] & 7);
        if (col > pos)
            put('?', col - pos);
        put(static_cast<char>(63 + bits), 1);
        pos = col + 1;
    }
    repeat(block.out, run, prev);
    return pos;
}

// Draws the gathered dots on band k in pieces, a colour's runs of adjacent
// columns (each selected again, unless selected already: another colour's
// piece may fill the gap, which pays more than a hole in one colour). A piece
// that starts right of where the one before ended follows it on the same
// pass; the others wait for a pass from the image's left edge (`$`). Each
// pass takes the pieces in the order of their first columns, each the first
// one that fits: no fewer passes can hold them.
void draw(imageblock& block, int k)
{
    sixelimages& work = block.work;
    work.pieces.clear();
    work.order.clear();
    for (std::size_t c = 0; c < work.used.size(); ++c) {
        std::size_t from = static_cast<std::size_t>(work.count[c]), end = static_cast<std::size_t>(work.count[c + 1]);
        for (std::size_t at = from + 1; at <= end; ++at)
            if (at == end || column(work.sorted[at]) > column(work.sorted[at - 1]) + 1) {
                work.order.push_back(std::uint64_t(column(work.sorted[from])) << 32 | work.pieces.size());
                work.pieces.push_back({static_cast<int>(c), from, at});
                from = at;
            }
    }
    std::sort(work.order.begin(), work.order.end());
    for (std::size_t left = work.order.size(); left > 0;) {
        reach(block, k);
        if (block.started)
            block.out += '$';
        long pos = 0;
        for (std::uint64_t& o : work.order) {
            if (o == nokey64 || static_cast<long>(o >> 32) < pos)
                continue;
            pos = paint(block, k, work.pieces[o & 0xffffffff], pos);
            o = nokey64, --left;
        }
    }
}

}  // namespace

int sixellevel(int c) { return (percent(c) * 255 + 50) / 100; }

namespace {

// Draws the fresh pixels under `p.changed` as images of blocks of cells,
// each drawn band by band. Returns the pixels drawn.
long drawall(sixelimages& work, pixpicture& p, std::string& out)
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
    work.byrow.assign(p.changed.begin(), p.changed.end());
    std::sort(work.byrow.begin(), work.byrow.end(), [](const rect& a, const rect& b) { return a.y0 < b.y0; });
    int low = static_cast<int>(std::min<long long>((long long)(p.rows - 1) * p.cellh, INT_MAX));
    // Images in blocks of whole cells no larger than a terminal draws.
    int across = std::max(1, sixelmost / p.cellw), down = std::max(1, sixelmost / p.cellh);
    long drawn = 0;
    for (int row = ymin / p.cellh; row <= ymax / p.cellh; row += down)
        for (int col = xmin / p.cellw; col <= xmax / p.cellw; col += across) {
            int ox = col * p.cellw, oy = row * p.cellh;
            int xend = static_cast<int>(std::min<long long>((long long)(col + across) * p.cellw, INT_MAX));
            int yend = static_cast<int>(std::min<long long>((long long)(row + down) * p.cellh, (long long)ymax + 1));
            imageblock block{work, p, out, col, row, ox, oy, xend};
            int upper = std::min(yend, low);
            for (int k = (std::max(ymin, oy) - oy) / 6; oy + 6 * k < upper; ++k) {
                gather(block, k, std::max(oy + 6 * k, ymin), std::min(oy + 6 * k + 6, upper));
                draw(block, k);
                drawn += static_cast<long>(work.dots.size());
            }
            endimage(block);
            if (yend <= low)
                continue;
            imageblock lastrow{work, p, out, col, p.rows - 1, ox, low, xend};
            for (int k = (std::max(ymin, low) - low) / 6; low + 6 * k < yend; ++k) {
                gather(lastrow, k, std::max(low + 6 * k, ymin), std::min(low + 6 * k + 6, yend));
                draw(lastrow, k);
                endimage(lastrow);
                drawn += static_cast<long>(work.dots.size());
            }
        }
    return drawn;
}

// A terminal that holds images by the cells they cover (mlterm) keeps a
// bounded number of them, those that some cell still shows (mlterm: 1024);
// beyond that it shows no new one. Images are therefore drawn in whole tiles
// of a fixed grid, each a row of cells, so that the images on show are never
// more than the tiles: at most `tilesmost` over the picture.
constexpr long tilesmost = 512;

// Tiles this many apart or fewer join one image: a black tile more costs a
// few bytes a band, an image more a few dozen.
constexpr long tilegap = 1;

// The tiles' width in cells for the picture in `p`.
long tilecells(const pixpicture& p)
{
    long cols = (p.at.x + p.at.w - 1) / p.cellw - p.at.x / p.cellw + 1;
    long rows = (p.at.y + p.at.h - 1) / p.cellh - p.at.y / p.cellh + 1;
    long across = std::max(1L, tilesmost / rows);  // tiles in a row
    return (cols + across - 1) / across;
}

// The tiles that hold a fresh pixel (they are fresh no more), in runs along
// each row of cells no wider than a terminal draws, their pixels as shown
// (black outside the picture) gathered into work.pixels.
void cellruns(sixelimages& work, pixpicture& p)
{
    long tile = tilecells(p);
    work.cells.clear();
    for (const rect& r : p.changed)
        for (int y = r.y0; y <= r.y1; ++y) {
            std::size_t at = std::size_t(y) * p.at.w;
            std::uint64_t row = std::uint64_t((p.at.y + y) / p.cellh) << 32, last = nokey64;
            for (int x = r.x0; x <= r.x1; ++x)
                if (p.fresh[at + x]) {
                    p.fresh[at + x] = 0;
                    if (std::uint64_t c = row | std::uint64_t((p.at.x + x) / p.cellw / tile); c != last)
                        work.cells.push_back(c), last = c;
                }
        }
    std::sort(work.cells.begin(), work.cells.end());
    work.cells.erase(std::unique(work.cells.begin(), work.cells.end()), work.cells.end());
    long across = std::max(1L, sixelmost / (tile * p.cellw));  // tiles an image draws at most
    work.runs.clear();
    for (std::uint64_t c : work.cells) {
        auto row = static_cast<std::uint32_t>(c >> 32), t = static_cast<std::uint32_t>(c);
        if (!work.runs.empty()) {
            sixelrun& r = work.runs.back();
            if (r.row == row && long(t) - r.col1 <= tilegap + 1 && long(t) - r.col0 < across) {
                r.col1 = t;
                continue;
            }
        }
        work.runs.push_back({row, t, t, 0});
    }
    // From tiles to cells, the last tile in a row cut at the screen's edge.
    work.pixels.clear();
    for (sixelrun& r : work.runs) {
        r.col0 = static_cast<std::uint32_t>(r.col0 * tile);
        r.col1 = static_cast<std::uint32_t>(std::min<long>((r.col1 + 1) * tile, p.cols) - 1);
        r.at = static_cast<std::uint32_t>(work.pixels.size());
        long x0 = long(r.col0) * p.cellw, y0 = long(r.row) * p.cellh;
        long w = std::min<long>((long(r.col1) + 1) * p.cellw - x0, sixelmost), h = std::min(p.cellh, sixelmost);
        for (long y = y0 - p.at.y; y < y0 - p.at.y + h; ++y)
            for (long x = x0 - p.at.x; x < x0 - p.at.x + w; ++x)
                work.pixels.push_back(x >= 0 && x < p.at.w && y >= 0 && y < p.at.h
                                          ? p.shown[std::size_t(y) * p.at.w + std::size_t(x)] & colourbits
                                          : 0);
    }
}

// Draws the runs of cells gathered, every pixel of each, an image a run.
// Returns the pixels drawn.
long drawruns(sixelimages& work, pixpicture& p, std::string& out)
{
    long drawn = 0;
    for (const sixelrun& r : work.runs) {
        int ox = static_cast<int>(r.col0) * p.cellw, oy = static_cast<int>(r.row) * p.cellh;
        int w = static_cast<int>(std::min<long>((long(r.col1) - r.col0 + 1) * p.cellw, sixelmost));
        int h = std::min(p.cellh, sixelmost);
        imageblock block{work, p, out, static_cast<int>(r.col0), static_cast<int>(r.row), ox, oy, ox + w};
        for (int k = 0; 6 * k < h; ++k) {
            newband(work);
            std::uint32_t last = nokey, rgb = nokey;
            int inband = 0, rows = std::min(6, h - 6 * k);
            const std::uint32_t* px = work.pixels.data() + r.at + std::size_t(6 * k) * w;
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < rows; ++y) {
                    if (std::uint32_t v = px[std::size_t(y) * w + x]; v != rgb)
                        rgb = v, inband = inbandof(work, rgb, last, inband);
                    work.dots.push_back(std::uint64_t(inband) << 40 | std::uint64_t(x) << 3 | std::uint64_t(y));
                }
            bycolour(work, true);
            draw(block, k);
            drawn += static_cast<long>(work.dots.size());
        }
        endimage(block);
    }
    return drawn;
}

// The frame made before under `key`, sent again as it was then; else the one
// `draw` appends, kept under it. Returns the pixels it draws.
template <class F>
long madeor(sixelimages& work, const pixkey& key, std::string& out, F draw)
{
    if (const sixelimages::frame* made = pixfound(work.made, key)) {
        out += made->text;
        return made->drawn;
    }
    std::size_t start = out.size();
    long drawn = draw();
    pixkeep(work.made, key, sixelimages::frame{out.substr(start), drawn}, out.size() - start);
    return drawn;
}

// Every pixel of the cells that hold fresh pixels drawn; a frame whose cells
// are as they were when it was made before is sent as it was then.
long drawcells(sixelimages& work, pixpicture& p, std::string& out)
{
    cellruns(work, p);
    pixkey key = pixkeyof({bytesof(work.runs), bytesof(work.pixels)});
    return madeor(work, key, out, [&] { return drawruns(work, p, out); });
}

}  // namespace

long sixeldraw(sixelimages& work, pixpicture& p, std::string& out)
{
    if (p.changed.empty())
        return 0;
    if (!work.holes)
        return drawcells(work, p, out);
    if (p.freshat.empty())  // a repaint
        return drawall(work, p, out);
    work.keycolours.clear();
    for (std::uint32_t at : p.freshat)
        work.keycolours.push_back(p.shown[at] & colourbits);
    pixkey key = pixkeyof({bytesof(p.changed), bytesof(p.freshat), bytesof(work.keycolours)});
    long drawn = madeor(work, key, out, [&] { return drawall(work, p, out); });
    for (std::uint32_t at : p.freshat)  // when sent as made before
        p.fresh[at] = 0;
    return drawn;
}
