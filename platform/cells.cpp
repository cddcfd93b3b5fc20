// Cells from video memory: OR-pooled dots, the most frequent colour a cell, and
// the cheapest bytes from the screen as shown to the new frame.

#include "platform/cells.h"

#include <algorithm>
#include <cstring>

#include "platform/vga.h"

namespace {

// A dot's bit in its cell, by row and column inside the cell: braille's dots
// 1-2-3-7 run down the left column, 4-5-6-8 down the right; ASCII has top, bottom.
constexpr std::uint8_t braillebit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
constexpr std::uint8_t asciibit[2] = {0x01, 0x02};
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

// The most frequent non-zero index under cell `i`, the lowest on a tie.
std::uint8_t dominant(const cellscreen& s, const std::uint8_t* memory, int i)
{
    const placement& p = s.at;
    int cx = i % p.w, cy = i / p.w;
    span xs{cover(cx * p.dx, p.dw, vga::width).lo, cover(cx * p.dx + p.dx - 1, p.dw, vga::width).hi};
    span ys{cover(cy * p.dy, p.dh, vga::height).lo, cover(cy * p.dy + p.dy - 1, p.dh, vga::height).hi};
    int count[256] = {};
    for (int y = ys.lo; y < ys.hi; ++y)
        for (int x = xs.lo; x < xs.hi; ++x)
            ++count[memory[y * vga::width + x]];
    int best = 1;
    for (int k = 2; k < 256; ++k)
        if (count[k] > count[best])
            best = k;
    return static_cast<std::uint8_t>(best);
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
    s.now.assign(s.shown.size(), 0);
    s.ismixed.assign(s.shown.size(), 0);
    s.mixed.clear();
    auto dots = [](std::vector<std::uint16_t>& first, std::vector<std::uint16_t>& last, int n, int pixels) {
        first.assign(pixels, 0xffff);
        last.assign(pixels, 0);
        for (int i = 0; i < n; ++i) {
            span c = cover(i, n, pixels);
            for (int v = c.lo; v < c.hi; ++v) {
                first[v] = static_cast<std::uint16_t>(std::min<int>(first[v], i));
                last[v] = static_cast<std::uint16_t>(i + 1);
            }
        }
    };
    dots(s.xdot0, s.xdot1, p.dw, vga::width);
    dots(s.ydot0, s.ydot1, p.dh, vga::height);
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

int cellframe(cellscreen& s, const std::uint8_t* memory, std::string& out)
{
    const placement& p = s.at;
    std::uint16_t* now = s.now.data();
    std::fill(s.now.begin(), s.now.end(), 0);
    // Pooling: every lit pixel ORs its bit into each dot that covers it.
    for (int y = 0; y < vga::height; ++y) {
        const std::uint8_t* row = memory + y * vga::width;
        for (int x0 = 0; x0 < vga::width; x0 += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x0, sizeof word);
            if (word == 0)
                continue;
            for (int x = x0; x < x0 + 8; ++x) {
                std::uint8_t v = row[x];
                if (v == 0)
                    continue;
                for (int r = s.ydot0[y]; r < s.ydot1[y]; ++r) {
                    int line = r / p.dy * p.w, sub = r % p.dy;
                    for (int c = s.xdot0[x]; c < s.xdot1[x]; ++c) {
                        int i = line + c / p.dx;
                        std::uint8_t bit = s.braille ? braillebit[sub][c % 2] : asciibit[sub];
                        std::uint8_t colour = static_cast<std::uint8_t>(now[i] >> 8);
                        if (colour != 0 && colour != v && !s.ismixed[i]) {
                            s.ismixed[i] = 1;
                            s.mixed.push_back(i);
                        }
                        now[i] = static_cast<std::uint16_t>((colour ? colour : v) << 8 | (now[i] & 0xff) | bit);
                    }
                }
            }
        }
    }
    for (int i : s.mixed) {
        now[i] = static_cast<std::uint16_t>(dominant(s, memory, i) << 8 | (now[i] & 0xff));
        s.ismixed[i] = 0;
    }
    s.mixed.clear();

    std::size_t start = out.size();
    out += "\033[?2026h";
    if (s.full) {
        clear(s, out);
        s.full = false;
    }
    int written = 0;
    for (int cy = 0; cy < p.h; ++cy) {
        for (int cx = 0; cx < p.w; ++cx) {
            int i = cy * p.w + cx;
            if (now[i] == s.shown[i])
                continue;
            std::uint8_t bits = now[i] & 0xff, colour = static_cast<std::uint8_t>(now[i] >> 8);
            moveto(s, out, p.x + cx, p.y + cy);
            if (bits != 0 && colour != s.fg) {
                out += s.fgcode[colour];
                s.fg = colour;
            }
            glyph(out, bits, s.braille);
            s.shown[i] = now[i];
            // With autowrap off the cursor stays put at the last column.
            s.curx = p.x + cx + 1 < p.cols ? p.x + cx + 1 : -1;
            ++written;
        }
    }
    if (out.size() == start + 8)
        out.resize(start);
    else
        out += "\033[?2026l";
    return written;
}
