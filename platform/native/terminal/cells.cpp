// Cells from video memory: OR-pooled dots, the most frequent colour a cell, and
// the cheapest bytes from the screen as shown to the new frame, worked out only
// for the cells under the damage.

#include "platform/native/terminal/cells.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/native/terminal/escapes.h"
#include "platform/scale.h"
#include "platform/vga.h"

namespace {

// A dot's bit in its cell is its column's bits and its row's: braille's dots
// 1-2-3-7 run down the left column, 4-5-6-8 down the right; the cells of one
// column (ASCII, half blocks) have top, bottom.
constexpr std::uint8_t braillecol[2] = {0x47, 0xb8}, braillerow[4] = {0x09, 0x12, 0x24, 0xc0};
constexpr std::uint8_t halfcol[2] = {0x03, 0}, halfrow[2] = {0x01, 0x02};
constexpr char asciiglyph[4] = {' ', '\'', '.', ':'};
// U+2580 upper half, U+2584 lower half, U+2588 full block, in UTF-8.
constexpr char blockglyph[4][4] = {" ", "\xe2\x96\x80", "\xe2\x96\x84", "\xe2\x96\x88"};

// The console's default palette, as SGR 30 ... 37 and their bright forms show it.
constexpr std::uint32_t consolepalette[16] = {
    0x000000, 0xaa0000, 0x00aa00, 0xaa5500, 0x0000aa, 0xaa00aa, 0x00aaaa, 0xaaaaaa,
    0x555555, 0xff5555, 0x55ff55, 0xffff55, 0x5555ff, 0xff55ff, 0x55ffff, 0xffffff,
};

// A screen of more cells than this is cleared by an erase, not by spaces.
constexpr std::int64_t spacedcells = 1 << 20;

// Where the bytes that draw cells (their moves, colours and glyphs) go: into
// room made for them beforehand, `cellmost` a cell, more than a move and the
// longest colour escape and glyph take.
constexpr std::size_t cellmost = 48;
struct cellbytes {
    char* p;
    void operator+=(char c) { *p++ = c; }
    void operator+=(const char* s)
    {
        while (*s)
            *p++ = *s++;
    }
    void operator+=(const std::string& s)
    {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
};

// Bytes of a relative move by `n` cells (CSI n X, the count left out when 1).
int relcost(int n) { return n == 0 ? 0 : n == 1 ? 3 : 3 + digits(n); }

void rel(cellbytes& out, int n, char up, char down)
{
    if (n == 0)
        return;
    out += "\033[";
    if (n != 1 && n != -1)
        decimal(out, n < 0 ? -n : n);
    out += n < 0 ? up : down;
}

void glyph(cellbytes& out, std::uint8_t bits, cellglyphs glyphs)
{
    if (glyphs == asciicells) {
        out += asciiglyph[bits & 3];
    } else if (glyphs == blockcells) {
        out += blockglyph[bits & 3];
    } else if (bits == 0) {
        out += ' ';
    } else {  // U+2800 + bits in UTF-8
        out += '\xe2';
        out += static_cast<char>(0xa0 | bits >> 6);
        out += static_cast<char>(0x80 | (bits & 0x3f));
    }
}

// Moves the cursor to screen cell (c, r) by the shortest of: spaces over blank
// cells, relative moves, an absolute position.
void moveto(cellscreen& s, cellbytes& out, int c, int r)
{
    if (s.curx == c && s.cury == r)
        return;
    if (s.curx >= 0 && s.cury == r && c > s.curx && c - s.curx <= 3) {
        const placement& p = s.at;
        bool blank = true;
        for (int x = s.curx; x < c; ++x)
            blank = blank && (s.shown[(r - p.y) * p.w + x - p.x] & 0xff) == 0;
        if (blank) {
            for (int x = s.curx; x < c; ++x)
                out += ' ';
            s.curx = c;
            return;
        }
    }
    int absolute = cursorbytes(c, r);
    if (s.curx >= 0 && s.cury >= 0) {
        int dx = c - s.curx, dy = r - s.cury;
        int horizontal = dx == -1 ? 1 : relcost(dx < 0 ? -dx : dx);
        if (relcost(dy < 0 ? -dy : dy) + horizontal <= absolute) {
            rel(out, dy, 'A', 'B');
            if (dx == -1)
                out += '\b';
            else
                rel(out, dx, 'D', 'C');
            s.curx = c;
            s.cury = r;
            return;
        }
    }
    cursorto(out, c, r);
    s.curx = c;
    s.cury = r;
}

// Every cell black: spaces on the black background, row by row (a terminal may
// erase to its own default colour, so erasing is not enough). A screen too big
// for that is erased, and only the picture spaced, so that the bytes stay bounded.
void clear(cellscreen& s, std::string& out)
{
    const placement& p = s.at;
    bool erase = std::int64_t{p.cols} * p.rows > spacedcells;
    out += s.bgcode;
    if (erase)
        out += "\033[2J";
    int x = erase ? p.x : 0, y = erase ? p.y : 0;
    for (int r = y; r < (erase ? p.y + p.h : p.rows); ++r) {
        cursorto(out, x, r);
        out.append(erase ? p.w : p.cols, ' ');
    }
    s.curx = s.cury = -1;
    s.fg = -1;
    std::fill(s.shown.begin(), s.shown.end(), 0);
}

// Where dot `i` of `n` starts along a side of `pixels`; it ends at end(), the
// next dot's start, or one pixel on when that is the same.
int start(int i, int n, int pixels) { return static_cast<int>(std::int64_t{i} * pixels / n); }
int end(const int* starts, int k) { return std::max(starts[k + 1], starts[k] + 1); }

// The cells along a side (`n` dots, `per` a cell) with a dot that covers pixel
// `v` of `pixels`: more than one when dots outnumber pixels.
span cellsof(int v, int n, int per, int pixels)
{
    auto up = [pixels](std::int64_t a) { return static_cast<int>((a + pixels - 1) / pixels); };
    int first = std::min(up(std::int64_t{v + 1} * n) - 1, up(std::int64_t{v} * n));
    int last = std::min(n - 1, static_cast<int>((std::int64_t{v + 1} * n - 1) / pixels));
    return {first / per, last / per + 1};
}

// A word of eight pixels read from memory holds pixel i in its byte i, the
// lowest first (the masks of `cellcolumn`).
static_assert(std::endian::native == std::endian::little);

// The high bit of each byte of `v` that is not 0.
constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f, ones = 0x0101010101010101;
std::uint64_t nonzero(std::uint64_t v) { return (((v & low7) + low7) | v) & ~low7; }

// The most frequent non-zero index of `memory` under the cell whose dots
// start at pixel columns `xs`, rows `ys`, the lowest on a tie.
unsigned commonest(const cellscreen& s, const std::uint8_t* memory, const int* xs, const int* ys)
{
    int count[256] = {};
    for (int y = ys[0]; y < end(ys, s.at.dy - 1); ++y)
        for (int x = xs[0]; x < end(xs, s.at.dx - 1); ++x)
            ++count[memory[y * vga::width + x]];
    unsigned c = 1;
    for (unsigned k = 2; k < 256; ++k)
        if (count[k] > count[c])
            c = k;
    return c;
}

// The cell (cx, cy) of `memory`: a dot is lit when any pixel it covers is
// not 0; the colour is the most frequent non-zero index under the cell, the
// lowest on a tie. A cell at most eight pixels wide is read a row of pixels
// a word.
std::uint16_t cellof(const cellscreen& s, const std::uint8_t* memory, int cx, int cy)
{
    const cellcolumn& column = s.columns[std::size_t(cx)];
    const cellrow& row = s.cellrows[std::size_t(cy)];
    const std::uint8_t* rowbits = &s.rowdots[std::size_t(row.at)];
    const std::uint8_t* pixels = memory + row.y * vga::width;
    unsigned bits = 0, c = 0;
    std::uint64_t other = 0;  // not 0 where a pixel is neither 0 nor c
    if (std::uint64_t under = column.dots[0] | column.dots[1]) {
        for (int i = 0; i < row.n; ++i, pixels += vga::width) {
            std::uint64_t v;
            std::memcpy(&v, pixels + column.x, sizeof v);
            std::uint64_t lit = nonzero(v) & under;
            if (!lit)
                continue;
            if (!c)
                c = static_cast<std::uint8_t>(v >> (std::countr_zero(lit) & ~7));
            other |= lit & nonzero(v ^ c * ones);
            bits |= rowbits[i] & ((lit & column.dots[0] ? column.bits[0] : 0) | (lit & column.dots[1] ? column.bits[1] : 0));
        }
    } else {
        const int* xs = &s.dotx[std::size_t(cx) * s.at.dx];
        for (int i = 0; i < row.n; ++i, pixels += vga::width)
            for (int k = 0; k < s.at.dx; ++k)
                for (int x = xs[k]; x < end(xs, k); ++x)
                    if (unsigned v = pixels[x]) {
                        bits |= column.bits[k] & rowbits[i];
                        other |= c && v != c;
                        c = c ? c : v;
                    }
    }
    if (other)
        c = commonest(s, memory, &s.dotx[std::size_t(cx) * s.at.dx], &s.doty[std::size_t(cy) * s.at.dy]);
    return static_cast<std::uint16_t>(bits | c << 8);
}

// The pixel columns of row `cy` of cells that may have changed (the union of
// its pixel rows' damage), and in `lit` from there, for each, 0x80 where a
// pixel of the row of cells is not 0 in it (whole words of eight).
span litrow(const cellscreen& s, const std::uint8_t* memory, const damage& changed, int cy, std::uint8_t* lit)
{
    const cellrow& row = s.cellrows[std::size_t(cy)];
    int lo = vga::width, hi = 0;
    for (int y = std::max(row.y, changed.top); y < std::min(row.y + row.n, changed.bottom); ++y)
        if (changed.lo[y] < changed.hi[y]) {
            lo = std::min<int>(lo, changed.lo[y]);
            hi = std::max<int>(hi, changed.hi[y]);
        }
    lo = std::max(lo, 0);
    hi = std::min(hi, vga::width);
    if (lo >= hi)
        return {0, 0};
    // Whole cells: from the first pixel of the first to the last of the last.
    span cells = {s.cellx[std::size_t(lo)].lo, s.cellx[std::size_t(hi - 1)].hi};
    const int* xs = &s.dotx[std::size_t(cells.lo) * s.at.dx];
    int x0 = std::min(xs[0], s.columns[std::size_t(cells.lo)].x);
    int x1 = std::max(end(&s.dotx[std::size_t(cells.hi) * s.at.dx - 1], 0), s.columns[std::size_t(cells.hi - 1)].x + 8);
    for (int x = x0 / 8 * 8; x < x1; x += 8) {  // rows are whole words
        std::uint64_t l = 0;
        for (int i = 0, at = row.y * vga::width + x; i < row.n; ++i, at += vga::width) {
            std::uint64_t v;
            std::memcpy(&v, memory + at, sizeof v);
            l |= nonzero(v);
        }
        std::memcpy(lit + x, &l, sizeof l);
    }
    return cells;
}

// Room at the end of `out` for the bytes of `n` cells: where they go. The
// caller cuts `out` back to what it wrote.
char* room(std::string& out, std::size_t n)
{
    std::size_t at = out.size();
    out.resize(at + n * cellmost);
    return out.data() + at;
}

// Draws cell (cx, cy) of the picture as `now` where the screen shows otherwise;
// true when it did.
bool draw(cellscreen& s, cellbytes& out, int cx, int cy, std::uint16_t now)
{
    const placement& p = s.at;
    std::uint16_t& shown = s.shown[std::size_t(cy) * p.w + cx];
    if (now == shown)
        return false;
    std::uint8_t bits = now & 0xff, colour = static_cast<std::uint8_t>(now >> 8);
    int x = p.x + cx;
    moveto(s, out, x, p.y + cy);
    if (bits != 0 && colour != s.fg) {
        out += s.fgcode[colour];
        s.fg = colour;
    }
    glyph(out, bits, s.glyphs);
    shown = now;
    // With autowrap off the cursor stays put at the last column.
    s.curx = x + 1 < p.cols ? x + 1 : -1;
    return true;
}

}  // namespace

placement cellplace(int cols, int rows, int cellw, int cellh, bool braille)
{
    placement p;
    p.cols = std::max(cols, 1);
    p.rows = std::max(rows, 1);
    p.dx = braille ? 2 : 1;
    p.dy = braille ? 4 : 2;
    if (cellw < 1 || cellh < 1)
        cellw = 1, cellh = 2;
    // No font's cell is more than four times as wide as tall, or as tall as wide;
    // past that the least picture below would grow without bound.
    cellw = static_cast<int>(std::min<std::int64_t>(cellw, 4 * std::int64_t{cellh}));
    cellh = static_cast<int>(std::min<std::int64_t>(cellh, 4 * std::int64_t{cellw}));
    // The least picture whose dots cover every pixel: as wide as that takes, or
    // as high where that is not high enough (fits in rooms unbounded the other way).
    constexpr int unbounded = 1 << 20;
    int needw = (vga::width + p.dx - 1) / p.dx, needh = (vga::height + p.dy - 1) / p.dy;
    fit least = fit43(needw, unbounded, cellw, cellh);
    if (least.h < needh)
        least = fit43(unbounded, needh, cellw, cellh);
    // Rooms beyond a terminal's 16-bit counts fit the same, capped as they are.
    fit f = fit43(std::min(p.cols, 1 << 16), std::min(p.rows, 1 << 16), cellw, cellh);
    p.w = std::min(f.w, least.w);
    p.h = std::min(f.h, least.h);
    p.x = (p.cols - p.w) / 2;
    p.y = (p.rows - p.h) / 2;
    p.dw = p.w * p.dx;
    p.dh = p.h * p.dy;
    return p;
}

span dotspan(int i, int n, int pixels)
{
    int lo = start(i, n, pixels), hi = start(i + 1, n, pixels);
    return {lo, std::max(hi, lo + 1)};
}

int nearest256(std::uint32_t rgb)
{
    constexpr int level[6] = {0, 95, 135, 175, 215, 255};
    int r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
    auto dist = [&](int R, int G, int B) { return (r - R) * (r - R) + (g - G) * (g - G) + (b - B) * (b - B); };
    int best = 16, bestd = dist(0, 0, 0);
    for (int k = 16; k < 256; ++k) {
        int R, G, B;
        if (k < 232) {
            R = level[(k - 16) / 36];
            G = level[(k - 16) / 6 % 6];
            B = level[(k - 16) % 6];
        } else {
            R = G = B = 8 + 10 * (k - 232);
        }
        if (int d = dist(R, G, B); d < bestd)
            best = k, bestd = d;
    }
    return best;
}

int nearest16(std::uint32_t rgb)
{
    int r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
    int best = 0, bestd = 1 << 30;
    for (int k = 0; k < 16; ++k) {
        std::uint32_t c = consolepalette[k];
        int R = c >> 16 & 0xff, G = c >> 8 & 0xff, B = c & 0xff;
        if (int d = (r - R) * (r - R) + (g - G) * (g - G) + (b - B) * (b - B); d < bestd)
            best = k, bestd = d;
    }
    return best;
}

void cellsetup(cellscreen& s, int cols, int rows, int cellw, int cellh, cellglyphs glyphs, cellcolours colours)
{
    s.at = cellplace(cols, rows, cellw, cellh, glyphs == braillecells);
    s.glyphs = glyphs;
    s.colours = colours;
    s.shown.assign(std::size_t(s.at.w) * s.at.h, 0);
    // A cell's dots' pixels, and a pixel's cells, are looked up, not divided
    // out, cell by cell.
    const placement& p = s.at;
    s.dotx.resize(std::size_t(p.dw) + 1);
    for (int i = 0; i <= p.dw; ++i)
        s.dotx[std::size_t(i)] = start(i, p.dw, vga::width);
    s.doty.resize(std::size_t(p.dh) + 1);
    for (int i = 0; i <= p.dh; ++i)
        s.doty[std::size_t(i)] = start(i, p.dh, vga::height);
    s.cellx.resize(vga::width);
    for (int x = 0; x < vga::width; ++x)
        s.cellx[std::size_t(x)] = cellsof(x, p.dw, p.dx, vga::width);
    s.celly.resize(vga::height);
    for (int y = 0; y < vga::height; ++y)
        s.celly[std::size_t(y)] = cellsof(y, p.dh, p.dy, vga::height);
    s.columns.resize(std::size_t(p.w));
    const std::uint8_t* colbits = glyphs == braillecells ? braillecol : halfcol;
    for (int cx = 0; cx < p.w; ++cx) {
        const int* xs = &s.dotx[std::size_t(cx) * p.dx];
        cellcolumn& c = s.columns[std::size_t(cx)];
        // The word is read from where it ends at the end of the row, at most.
        c = {std::min(xs[0], vga::width - 8), {0, 0}, {colbits[0], colbits[1]}};
        if (end(xs, p.dx - 1) - xs[0] <= 8)
            for (int k = 0; k < p.dx; ++k)
                for (int x = xs[k]; x < end(xs, k); ++x)
                    c.dots[k] |= std::uint64_t{0x80} << 8 * (x - c.x);
    }
    const std::uint8_t* rowbits = glyphs == braillecells ? braillerow : halfrow;
    s.cellrows.resize(std::size_t(p.h));
    s.rowdots.clear();
    for (int cy = 0; cy < p.h; ++cy) {
        const int* ys = &s.doty[std::size_t(cy) * p.dy];
        cellrow& r = s.cellrows[std::size_t(cy)];
        r = {ys[0], end(ys, p.dy - 1) - ys[0], static_cast<int>(s.rowdots.size())};
        s.rowdots.resize(s.rowdots.size() + std::size_t(r.n));
        for (int j = 0; j < p.dy; ++j)
            for (int y = ys[j]; y < end(ys, j); ++y)
                s.rowdots[std::size_t(r.at + y - r.y)] |= rowbits[j];
    }
    for (int k = 0; k < 256; ++k) {
        std::uint32_t c = vga::palette[k];
        std::string& e = s.fgcode[k];
        if (colours == colours24) {
            e = "\033[38;2;";
            decimal(e, c >> 16 & 0xff);
            e += ';';
            decimal(e, c >> 8 & 0xff);
            e += ';';
            decimal(e, c & 0xff);
        } else if (colours == colours256) {
            e = "\033[38;5;";
            decimal(e, nearest256(c));
        } else {  // bold is the console's bright foreground
            int n = nearest16(c);
            e = n < 8 ? "\033[22;3" : "\033[1;3";
            decimal(e, n % 8);
        }
        e += 'm';
    }
    s.bgcode = colours == colours24 ? "\033[48;2;0;0;0m" : colours == colours256 ? "\033[48;5;16m" : "\033[40m";
    cellrepaint(s);
}

void cellrepaint(cellscreen& s)
{
    s.full = true;
    s.curx = s.cury = -1;
    s.fg = -1;
}

int cellframe(cellscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out)
{
    const placement& p = s.at;
    std::size_t begin = out.size();
    out += syncbegin;
    int written = 0;
    if (s.full) {
        clear(s, out);
        s.full = false;
        for (int cy = 0; cy < p.h; ++cy) {
            cellbytes b{room(out, std::size_t(p.w))};
            for (int cx = 0; cx < p.w; ++cx)
                written += draw(s, b, cx, cy, cellof(s, memory, cx, cy));
            out.resize(std::size_t(b.p - out.data()));
        }
    } else if (int top = std::max(changed.top, 0), bottom = std::min(changed.bottom, vga::height); top < bottom) {
        // Row of cells by row, left to right: the cells over the damage, an
        // empty one known from the pixels' words, the others worked out.
        std::uint8_t lit[vga::width];
        for (int cy = s.celly[std::size_t(top)].lo; cy < s.celly[std::size_t(bottom - 1)].hi; ++cy) {
            span cells = litrow(s, memory, changed, cy, lit);
            if (cells.lo == cells.hi)
                continue;
            cellbytes b{room(out, std::size_t(cells.hi - cells.lo))};
            const std::uint16_t* shown = &s.shown[std::size_t(cy) * p.w];
            for (int cx = cells.lo; cx < cells.hi; ++cx) {
                const cellcolumn& column = s.columns[std::size_t(cx)];
                std::uint64_t l;
                std::memcpy(&l, lit + column.x, sizeof l);
                bool empty = (column.dots[0] | column.dots[1]) && !(l & (column.dots[0] | column.dots[1]));
                if (empty && shown[cx] == 0)
                    continue;
                written += draw(s, b, cx, cy, empty ? 0 : cellof(s, memory, cx, cy));
            }
            out.resize(std::size_t(b.p - out.data()));
        }
    }
    if (out.size() == begin + syncbytes)
        out.resize(begin);
    else
        out += syncend;
    return written;
}
