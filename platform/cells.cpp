// Cells from video memory: OR-pooled dots, the most frequent colour a cell, and
// the cheapest bytes from the screen as shown to the new frame.

#include "platform/cells.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/vga.h"

namespace {

// A dot's bit in its cell is its column's bits and its row's: braille's dots
// 1-2-3-7 run down the left column, 4-5-6-8 down the right; ASCII has top, bottom.
constexpr std::uint8_t braillecol[2] = {0x47, 0xb8}, braillerow[4] = {0x09, 0x12, 0x24, 0xc0};
constexpr std::uint8_t asciicol[2] = {0x03, 0}, asciirow[2] = {0x01, 0x02};
constexpr char asciiglyph[4] = {' ', '\'', '.', ':'};

std::int64_t rounddiv(std::int64_t num, std::int64_t den) { return (2 * num + den) / (2 * den); }

void number(std::string& out, int v)
{
    char digits[12];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    while (n > 0)
        out += digits[--n];
}

int width(int v) { return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5; }

// Bytes of a relative move by `n` cells (CSI n X, the count left out when 1).
int relcost(int n) { return n == 0 ? 0 : n == 1 ? 3 : 3 + width(n); }

void rel(std::string& out, int n, char up, char down)
{
    if (n == 0)
        return;
    out += "\033[";
    if (n != 1 && n != -1)
        number(out, n < 0 ? -n : n);
    out += n < 0 ? up : down;
}

void glyph(std::string& out, std::uint8_t bits, bool braille)
{
    if (!braille) {
        out += asciiglyph[bits & 3];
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
void moveto(cellscreen& s, std::string& out, int c, int r)
{
    if (s.curx == c && s.cury == r)
        return;
    if (s.curx >= 0 && s.cury == r && c > s.curx && c - s.curx <= 3) {
        const placement& p = s.at;
        bool blank = true;
        for (int x = s.curx; x < c; ++x)
            blank = blank && (s.shown[(r - p.y) * p.w + x - p.x] & 0xff) == 0;
        if (blank) {
            out.append(c - s.curx, ' ');
            s.curx = c;
            return;
        }
    }
    int absolute = 4 + width(r + 1) + width(c + 1);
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
    out += "\033[";
    number(out, r + 1);
    out += ';';
    number(out, c + 1);
    out += 'H';
    s.curx = c;
    s.cury = r;
}

// Every cell black: spaces on the black background, row by row (a terminal may
// clear to its own default colour, so clearing is not enough).
void clear(cellscreen& s, std::string& out)
{
    out += s.bgcode;
    for (int r = 0; r < s.at.rows; ++r) {
        out += "\033[";
        number(out, r + 1);
        out += 'H';
        out.append(s.at.cols, ' ');
    }
    s.curx = s.cury = -1;
    s.fg = -1;
    std::fill(s.shown.begin(), s.shown.end(), 0);
}

// Cell `i` from video memory: a dot is lit when any pixel it shows is not 0;
// the colour is the most frequent non-zero index under the cell, the lowest on a tie.
std::uint16_t cellof(const cellscreen& s, const std::uint8_t* memory, int i)
{
    int cx = i % s.at.w, cy = i / s.at.w;
    unsigned bits = 0, first = 0;  // the first non-zero index met
    bool mixed = false;            // and another one met too
    if (int wx = s.wx[cx]; wx >= 0) {
        // The cell's pixels of a row in one word: a dot column is lit when any
        // of its bytes is; all lit bytes alike or not.
        constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f, ones = 0x0101010101010101;
        std::uint64_t left = s.wmask[2 * cx], right = s.wmask[2 * cx + 1];
        const std::uint8_t* colbits = s.braille ? braillecol : asciicol;
        for (int ey = s.yfrom[cy]; ey < s.yfrom[cy + 1]; ++ey) {
            std::uint64_t w;
            std::memcpy(&w, memory + s.yat[ey] * vga::width + wx, sizeof w);
            w &= left | right;
            if (w == 0)
                continue;
            bits |= s.ybits[ey] & ((w & left ? colbits[0] : 0) | (w & right ? colbits[1] : 0));
            std::uint64_t lit = (((w & low7) + low7) | w) & ~low7;  // top bit of each non-zero byte
            if (first == 0)
                first = w >> (__builtin_ctzll(w) & ~7) & 0xff;
            mixed = mixed || ((w ^ first * ones) & (lit >> 7) * 0xff) != 0;
        }
    } else {
        unsigned hi = 0, lo = 255;  // the highest and lowest non-zero index
        for (int ey = s.yfrom[cy]; ey < s.yfrom[cy + 1]; ++ey) {
            const std::uint8_t* row = memory + s.yat[ey] * vga::width;
            unsigned ybits = s.ybits[ey];
            for (int ex = s.xfrom[cx]; ex < s.xfrom[cx + 1]; ++ex) {
                unsigned v = row[s.xat[ex]];
                bits |= s.xbits[ex] & ybits & -unsigned{v != 0};
                hi = std::max(hi, v);
                lo = std::min(lo, v ? v : 255);
            }
        }
        first = hi;
        mixed = hi != 0 && lo != hi;
    }
    if (mixed) {
        int count[256] = {};
        for (int ey = s.yfrom[cy]; ey < s.yfrom[cy + 1]; ++ey)
            for (int ex = s.xfrom[cx]; ex < s.xfrom[cx + 1]; ++ex)
                ++count[memory[s.yat[ey] * vga::width + s.xat[ex]]];
        int best = 1;
        for (int k = 2; k < 256; ++k)
            if (count[k] > count[best])
                best = k;
        first = static_cast<unsigned>(best);
    }
    return static_cast<std::uint16_t>(bits | first << 8);
}

constexpr int block = 64;  // bytes compared at a time, a fifth of a row

// The 8-byte words of video memory that changed since the last frame, in
// order, with how they changed (`changes`, `diffs`); returns how many. Only
// blocks not all zero can have content, so one pass over the video memory
// without branches lists them (it streams), and the copy kept of the last frame
// holds just those blocks, back to back, in the order of their list.
int compare(cellscreen& s, const std::uint8_t* memory)
{
    int nl = 0;
    for (int b = 0; b < vga::size / block; ++b) {
        std::uint64_t x[8];
        std::memcpy(x, memory + b * block, sizeof x);
        std::uint64_t any = ((x[0] | x[1]) | (x[2] | x[3])) | ((x[4] | x[5]) | (x[6] | x[7]));
        s.lit[nl] = b;
        nl += any != 0;
    }
    constexpr std::uint64_t zero[8] = {};
    int n = 0;
    auto differ = [&](int b, const std::uint64_t* was, const std::uint64_t* now) {
        unsigned words = 0;
        for (int k = 0; k < 8; ++k)
            words |= unsigned{was[k] != now[k]} << k;
        for (; words != 0; words &= words - 1, ++n) {
            int k = __builtin_ctz(words);
            s.changes[n] = b * 8 + k;
            s.diffs[n] = was[k] ^ now[k];
        }
    };
    const std::uint8_t* old = s.waslitcopy.data();
    std::uint8_t* copy = s.litcopy.data();
    for (int i = 0, j = 0; i < nl || j < s.nwaslit;) {
        int now = i < nl ? s.lit[i] : vga::size, was = j < s.nwaslit ? s.waslit[j] : vga::size;
        std::uint64_t x[8], y[8];
        if (now <= was) {
            std::memcpy(x, memory + now * block, sizeof x);
            std::memcpy(copy + i * block, x, sizeof x);
        }
        if (was <= now)
            std::memcpy(y, old + j * block, sizeof y);
        differ(std::min(now, was), was <= now ? y : zero, now <= was ? x : zero);
        i += now <= was;
        j += was <= now;
    }
    std::swap(s.lit, s.waslit);
    std::swap(s.litcopy, s.waslitcopy);
    s.nwaslit = nl;
    return n;
}

// Marks the cells under the changed bytes of changed word `k`.
void changed(cellscreen& s, int k)
{
    // Cells from the first to the last changed byte (byte j of a little-endian
    // word is bits 8j to 8j + 7).
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t d = s.diffs[k];
    int x = s.changes[k] * 8 % vga::width;
    span cy = s.ycells[s.changes[k] * 8 / vga::width];
    int lo = s.xcells[x + __builtin_ctzll(d) / 8].lo, hi = s.xcells[x + (63 - __builtin_clzll(d)) / 8].hi;
    for (int r = cy.lo; r < cy.hi; ++r) {
        std::memset(s.dirty.data() + r * s.at.w + lo, 1, hi - lo);
        s.marked[r] = {std::min(s.marked[r].lo, lo), std::max(s.marked[r].hi, hi)};
    }
}

}  // namespace

placement place(int cols, int rows, int cellw, int cellh, bool braille)
{
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    std::int64_t cw = 1, ch = 2;
    if (cellw > 0 && cellh > 0)
        cw = cellw, ch = cellh;
    // 4:3 on the screen: w * cw / (h * ch) = 4 / 3.
    std::int64_t h = rows, w = rounddiv(h * 4 * ch, 3 * cw);
    if (w > cols) {
        w = cols;
        h = rounddiv(w * 3 * cw, 4 * ch);
    }
    w = std::clamp<std::int64_t>(w, 1, cols);
    h = std::clamp<std::int64_t>(h, 1, rows);
    placement p;
    p.cols = cols;
    p.rows = rows;
    p.w = static_cast<int>(w);
    p.h = static_cast<int>(h);
    p.x = (cols - p.w) / 2;
    p.y = (rows - p.h) / 2;
    p.dx = braille ? 2 : 1;
    p.dy = braille ? 4 : 2;
    p.dw = p.w * p.dx;
    p.dh = p.h * p.dy;
    return p;
}

span cover(int i, int n, int pixels)
{
    int lo = static_cast<int>(std::int64_t{i} * pixels / n);
    int hi = static_cast<int>(std::int64_t{i + 1} * pixels / n);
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

void cellsetup(cellscreen& s, int cols, int rows, int cellw, int cellh, bool braille, bool truecolor)
{
    s.at = place(cols, rows, cellw, cellh, braille);
    s.braille = braille;
    s.truecolor = truecolor;
    const placement& p = s.at;
    s.shown.assign(std::size_t(p.w) * p.h, 0);
    s.dirty.assign(s.shown.size(), 0);
    s.marked.assign(p.h, span{p.w, 0});
    s.lit.assign(vga::size / block, 0);
    s.waslit.assign(vga::size / block, 0);
    s.nwaslit = 0;
    s.changes.assign(vga::size / 8, 0);
    s.diffs.assign(vga::size / 8, 0);
    s.litcopy.assign(vga::size, 0);
    s.waslitcopy.assign(vga::size, 0);
    // From pixels to the cells that show them, and from cells to their pixels
    // with the bits of the dots that show each.
    auto side = [](std::vector<span>& cells, std::vector<int>& from, std::vector<std::uint16_t>& at,
                   std::vector<std::uint8_t>& bits, int n, int per, const std::uint8_t* sub, int pixels) {
        cells.assign(pixels, span{n, 0});
        from.assign(n + 1, 0);
        at.clear();
        bits.clear();
        for (int c = 0; c < n; ++c) {
            from[c] = static_cast<int>(at.size());
            for (int k = 0; k < per; ++k) {
                span px = cover(c * per + k, n * per, pixels);
                for (int v = px.lo; v < px.hi; ++v) {
                    cells[v].lo = std::min(cells[v].lo, c);
                    cells[v].hi = c + 1;
                    if (static_cast<int>(at.size()) > from[c] && at.back() == v) {
                        bits.back() |= sub[k];
                    } else {
                        at.push_back(static_cast<std::uint16_t>(v));
                        bits.push_back(sub[k]);
                    }
                }
            }
        }
        from[n] = static_cast<int>(at.size());
    };
    side(s.xcells, s.xfrom, s.xat, s.xbits, p.w, p.dx, braille ? braillecol : asciicol, vga::width);
    side(s.ycells, s.yfrom, s.yat, s.ybits, p.h, p.dy, braille ? braillerow : asciirow, vga::height);
    // Cell columns whose pixels fit in 8 bytes of a row: where those start, and
    // which of them each dot column shows.
    s.wx.assign(p.w, -1);
    s.wmask.assign(2 * std::size_t(p.w), 0);
    for (int cx = 0; cx < p.w; ++cx) {
        int x0 = cover(cx * p.dx, p.dw, vga::width).lo, x1 = cover(cx * p.dx + p.dx - 1, p.dw, vga::width).hi;
        if (x1 - x0 > 8)
            continue;
        s.wx[cx] = std::min(x0, vga::width - 8);
        for (int k = 0; k < p.dx; ++k) {
            span px = cover(cx * p.dx + k, p.dw, vga::width);
            for (int x = px.lo; x < px.hi; ++x)
                s.wmask[2 * cx + k] |= std::uint64_t{0xff} << 8 * (x - s.wx[cx]);
        }
    }
    for (int k = 0; k < 256; ++k) {
        std::uint32_t c = vga::palette[k];
        std::string& e = s.fgcode[k];
        e.clear();
        if (truecolor) {
            e = "\033[38;2;";
            number(e, c >> 16 & 0xff);
            e += ';';
            number(e, c >> 8 & 0xff);
            e += ';';
            number(e, c & 0xff);
        } else {
            e = "\033[38;5;";
            number(e, nearest256(c));
        }
        e += 'm';
    }
    s.bgcode = truecolor ? "\033[48;2;0;0;0m" : "\033[48;5;16m";
    cellrepaint(s);
}

void cellrepaint(cellscreen& s)
{
    s.full = true;
    s.curx = s.cury = -1;
    s.fg = -1;
}

int cellframe(cellscreen& s, const std::uint8_t* memory, const damage&, std::string& out)
{
    const placement& p = s.at;
    std::size_t start = out.size();
    out += "\033[?2026h";
    if (s.full) {
        clear(s, out);
        s.full = false;
        std::fill(s.dirty.begin(), s.dirty.end(), 1);
        std::fill(s.marked.begin(), s.marked.end(), span{0, p.w});
    }
    int changes = compare(s, memory), next = 0;
    int written = 0;
    // Row of cells by row, so that the pixels a cell is made of are still in the
    // cache when it is worked out: first the changes in the pixel rows that begin
    // in this row of cells, then its cells that they marked, left to right.
    for (int cy = 0; cy < p.h; ++cy) {
        for (; next < changes && s.ycells[s.changes[next] * 8 / vga::width].lo == cy; ++next)
            changed(s, next);
        std::uint8_t* dirty = s.dirty.data() + cy * p.w;
        span marked = s.marked[cy];
        s.marked[cy] = {p.w, 0};
        for (int cx = marked.lo; cx < marked.hi; ++cx) {
            if (!dirty[cx])
                continue;
            dirty[cx] = 0;
            int i = cy * p.w + cx;
            std::uint16_t now = cellof(s, memory, i);
            if (now == s.shown[i])
                continue;
            std::uint8_t bits = now & 0xff, colour = static_cast<std::uint8_t>(now >> 8);
            int x = p.x + cx;
            moveto(s, out, x, p.y + cy);
            if (bits != 0 && colour != s.fg) {
                out += s.fgcode[colour];
                s.fg = colour;
            }
            glyph(out, bits, s.braille);
            s.shown[i] = now;
            // With autowrap off the cursor stays put at the last column.
            s.curx = x + 1 < p.cols ? x + 1 : -1;
            ++written;
        }
    }
    if (out.size() == start + 8)
        out.resize(start);
    else
        out += "\033[?2026l";
    return written;
}
