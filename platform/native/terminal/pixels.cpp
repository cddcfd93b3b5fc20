// The picture in pixels for terminals that show images: the kitty graphics
// protocol (a grid of tile images, later only the changed rectangles as edits
// of the tiles they cross) and sixel (only the changed cells, drawn again in
// place).

#include "platform/native/terminal/pixels.h"

#ifdef WOBBLE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vga.h"

namespace {

// Kitty re-uploads a whole image for every edit of it, so the picture is a grid
// of tiles, each an image of its own, of about `tilesize` pixels square and at
// most `tilegrid` across and down. Two sets of ids in turn, so that a new
// picture is placed before the old one goes (sending an image again under the
// id on show blanks it meanwhile): tile k of set n is `firstid + n * tilemax + k`.
constexpr int tilesize = 128, tilegrid = 8, tilemax = tilegrid * tilegrid;
constexpr int firstid = 0x5701;

constexpr int tileid(int set, int k) { return firstid + set * tilemax + k; }

// Deletes of every id of both sets, for the way out.
struct deletes {
    char text[2 * tilemax * 32];
};

constexpr deletes alldeletes()
{
    deletes d{};
    int n = 0;
    auto put = [&](const char* p) {
        while (*p)
            d.text[n++] = *p++;
    };
    for (int id = tileid(0, 0); id < tileid(2, 0); ++id) {
        put("\033_Ga=d,d=I,i=");
        char digits[12] = {};
        int k = 0;
        for (int v = id; v; v /= 10)
            digits[k++] = static_cast<char>('0' + v % 10);
        while (k)
            d.text[n++] = digits[--k];
        put(",q=2\033\\");
    }
    return d;
}

constexpr deletes deleteall = alldeletes();


void append(std::string& out, const char* fmt, int a, int b = 0)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, fmt, a, b);
    out.append(buf, static_cast<std::size_t>(n));
}

void moveto(std::string& out, int col, int row) { append(out, "\033[%d;%dH", row + 1, col + 1); }

// Whole-screen black: plain attributes, a black background, every cell erased.
void clearscreen(std::string& out) { out += "\033[0m\033[48;2;0;0;0m\033[2J"; }

void base64(const unsigned char* p, std::size_t n, std::string& out)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char* o = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        unsigned v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        o[0] = digits[v >> 18], o[1] = digits[v >> 12 & 63], o[2] = digits[v >> 6 & 63], o[3] = digits[v & 63];
    }
    if (i < n) {
        unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0);
        o[0] = digits[v >> 18], o[1] = digits[v >> 12 & 63];
        o[2] = i + 1 < n ? digits[v >> 6 & 63] : '=';
        o[3] = '=';
    }
}

// A rectangle of output pixels, corners included.
struct box {
    int x0, y0, x1, y1;
};

// The picture's pixels [x0, x1] x [y0, y1] as 8-bit RGB into `raw`.
void pack(const pixscreen& s, const box& b, std::string& raw)
{
    raw.resize(std::size_t(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1) * 3);
    char* o = raw.data();
    for (int y = b.y0; y <= b.y1; ++y) {
        const std::uint32_t* row = s.shown.data() + std::size_t(y) * s.at.w;
        for (int x = b.x0; x <= b.x1; ++x, o += 3) {
            o[0] = static_cast<char>(row[x] >> 16), o[1] = static_cast<char>(row[x] >> 8),
            o[2] = static_cast<char>(row[x]);
        }
    }
}

// `raw` deflated into `packed` (zlib format): its length, 0 on failure. One
// stream for all, reset each time: setting one up costs more than a small box.
std::size_t deflated(const std::string& raw, std::string& packed)
{
#ifndef WOBBLE_ZLIB
    (void)raw, (void)packed;
    return 0;  // built without zlib: sent as it is
#else
    static z_stream z;
    static bool ready;
    if (!ready) {
        if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 4, Z_DEFAULT_STRATEGY) != Z_OK)
            return 0;
        ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return 0;
    }
    packed.resize(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return 0;
    return packed.size() - z.avail_out;
#endif
}

// A kitty command with `keys` and the pixels of `b` as its payload, deflated
// when that is shorter, in chunks of at most 4096 characters.
void kittysend(pixscreen& s, const char* keys, const box& b, std::string& out)
{
    pack(s, b, s.bytes);
    std::size_t len = deflated(s.bytes, s.packed);
    bool z = len > 0 && len < s.bytes.size();
    const std::string& data = z ? (s.packed.resize(len), s.packed) : s.bytes;
    std::string text;
    base64(reinterpret_cast<const unsigned char*>(data.data()), data.size(), text);
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < text.size() || at == 0; at += chunk) {
        bool more = at + chunk < text.size();
        out += "\033_G";
        if (at == 0) {
            out += keys;
            append(out, ",s=%d,v=%d", b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
            out += z ? ",f=24,o=z,q=2," : ",f=24,q=2,";
        }
        out += more ? "m=1;" : "m=0;";
        out.append(text, at, std::min(chunk, text.size() - at));
        out += "\033\\";
    }
}

// The picture's tile at column `c`, row `r`, in its pixels.
box tile(const pixscreen& s, int c, int r)
{
    int x0 = c * s.tilew, y0 = r * s.tileh;
    return {x0, y0, std::min(x0 + s.tilew, s.at.w) - 1, std::min(y0 + s.tileh, s.at.h) - 1};
}

// The whole picture as a new set of tiles, each placed at its pixel offset in
// its cell; then the old set deleted.
void kittyfull(pixscreen& s, std::string& out)
{
    int old = s.set, oldn = s.placed;
    s.set ^= 1;
    for (int r = 0; r < s.tilerows; ++r)
        for (int c = 0; c < s.tilecols; ++c) {
            box b = tile(s, c, r);
            int px = s.at.x + b.x0, py = s.at.y + b.y0;
            moveto(out, px / s.cellw, py / s.cellh);
            char keys[96];
            std::snprintf(keys, sizeof keys, "a=T,i=%d,p=1,C=1,X=%d,Y=%d", tileid(s.set, r * s.tilecols + c),
                          px % s.cellw, py % s.cellh);
            kittysend(s, keys, b, out);
        }
    s.placed = s.tilecols * s.tilerows;
    for (int k = 0; k < oldn; ++k)
        append(out, "\033_Ga=d,d=I,i=%d,q=2\033\\", tileid(old, k));
}

// The box `b` of the picture as edits of the tiles it crosses. Returns the
// number of pixels sent.
long kittyedit(pixscreen& s, const box& b, std::string& out)
{
    long sent = 0;
    for (int r = b.y0 / s.tileh; r <= b.y1 / s.tileh; ++r)
        for (int c = b.x0 / s.tilew; c <= b.x1 / s.tilew; ++c) {
            box t = tile(s, c, r);
            box e{std::max(b.x0, t.x0), std::max(b.y0, t.y0), std::min(b.x1, t.x1), std::min(b.y1, t.y1)};
            char keys[64];
            std::snprintf(keys, sizeof keys, "a=f,r=1,i=%d,x=%d,y=%d", tileid(s.set, r * s.tilecols + c),
                          e.x0 - t.x0, e.y0 - t.y0);
            kittysend(s, keys, e, out);
            sent += long(e.x1 - e.x0 + 1) * (e.y1 - e.y0 + 1);
        }
    return sent;
}

// Kitty shows an edit of the frame on show only once something else on the
// screen changes: the hidden cursor is moved between two cells.
void kittynudge(pixscreen& s, std::string& out)
{
    s.nudge ^= 1;
    moveto(out, s.nudge, 0);
}

// Sixel: a register per colour as the terminal holds it (whole percents);
// `hole` marks a pixel left as it is.
constexpr int hole = 255;
struct registers {
    std::uint32_t key[256];
    int n;
};

int percent(int c) { return (c * 100 + 127) / 255; }

std::uint32_t regkey(std::uint32_t rgb)
{
    return static_cast<std::uint32_t>(percent(rgb >> 16 & 255) << 16 | percent(rgb >> 8 & 255) << 8 |
                                      percent(rgb & 255));
}

// The register for `rgb`; beyond 256 colours, the nearest of those there are.
int regof(registers& r, std::uint32_t rgb)
{
    std::uint32_t k = regkey(rgb);
    for (int i = 0; i < r.n; ++i)
        if (r.key[i] == k)
            return i;
    if (r.n < hole) {
        r.key[r.n] = k;
        return r.n++;
    }
    int best = 0;
    long bestd = -1;
    for (int i = 0; i < r.n; ++i) {
        long d = 0;
        for (int sh : {16, 8, 0}) {
            long e = static_cast<long>(r.key[i] >> sh & 255) - static_cast<long>(k >> sh & 255);
            d += e * e;
        }
        if (bestd < 0 || d < bestd)
            best = i, bestd = d;
    }
    return best;
}

void sixelrun(std::string& out, int count, char c)
{
    if (count >= 4) {
        append(out, "!%d", count);
        out += c;
    } else {
        out.append(static_cast<std::size_t>(count), c);
    }
}

// Draws screen pixels [x0, x0 + w) x [y0, y0 + h) (h a cell's height or less)
// from the cell at their top left. A band of six rows ends with a sixel new
// line, which scrolls the screen when what is drawn so far reaches into its
// last text row: there each band is an image of its own, reached by new lines
// that come before anything is drawn.
void sixelcells(pixscreen& s, int x0, int y0, int w, int h, std::string& out)
{
    std::vector<std::uint8_t>& index = s.index;
    index.assign(std::size_t(w) * h, 0);
    registers r{};
    r.n = 0;
    std::uint32_t rgbof[256];
    for (int y = 0; y < h; ++y) {
        int py = y0 + y - s.at.y;
        for (int x = 0; x < w; ++x) {
            int px = x0 + x - s.at.x;
            // Pixels not changed since they were last sent are left as shown.
            std::size_t at = std::size_t(py) * s.at.w + px;
            if (py < 0 || py >= s.at.h || px < 0 || px >= s.at.w || !s.fresh[at]) {
                index[std::size_t(y) * w + x] = hole;
                continue;
            }
            s.fresh[at] = 0;
            int i = regof(r, s.shown[at]);
            rgbof[i] = r.key[i];
            index[std::size_t(y) * w + x] = static_cast<std::uint8_t>(i);
        }
    }
    if (r.n == 0)
        return;
    bool lastrow = y0 / s.cellh == s.rows - 1;
    int bands = (h + 5) / 6;
    auto header = [&] {
        moveto(out, x0 / s.cellw, y0 / s.cellh);
        out += "\033P9;1q";
        for (int i = 0; i < r.n; ++i) {
            char buf[40];
            int n = std::snprintf(buf, sizeof buf, "#%d;2;%d;%d;%d", i, rgbof[i] >> 16 & 255, rgbof[i] >> 8 & 255,
                                  rgbof[i] & 255);
            out.append(buf, static_cast<std::size_t>(n));
        }
    };
    if (!lastrow)
        header();
    for (int b = 0; b < bands; ++b) {
        int rows = std::min(6, h - 6 * b);
        bool used[256] = {};
        int first[256], last[256];
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) {
                int i = index[std::size_t(6 * b + y) * w + x];
                if (i == hole)
                    continue;
                if (!used[i])
                    used[i] = true, first[i] = x, last[i] = x;
                last[i] = std::max(last[i], x);
                first[i] = std::min(first[i], x);
            }
        bool firstcolour = true;
        for (int i = 0; i < r.n; ++i) {
            if (!used[i])
                continue;
            if (lastrow && firstcolour) {
                header();
                out.append(static_cast<std::size_t>(b), '-');
            }
            if (!firstcolour)
                out += '$';
            firstcolour = false;
            append(out, "#%d", i);
            if (first[i] > 0)
                sixelrun(out, first[i], '?');
            char prev = 0;
            int count = 0;
            for (int x = first[i]; x <= last[i]; ++x) {
                int v = 0;
                for (int y = 0; y < rows; ++y)
                    v |= (index[std::size_t(6 * b + y) * w + x] == i) << y;
                char c = static_cast<char>(63 + v);
                if (c != prev && count) {
                    sixelrun(out, count, prev);
                    count = 0;
                }
                prev = c;
                ++count;
            }
            sixelrun(out, count, prev);
        }
        if (lastrow && !firstcolour)
            out += "\033\\";
        else if (!lastrow && b + 1 < bands)
            out += '-';
    }
    if (!lastrow)
        out += "\033\\";
}

// Output rows with changes are split where `gap` unchanged pixels lie between
// changes; a row's pieces join the box above them while that box stays at
// most three times its pixels that changed and a few thousand: a command
// costs more than the unchanged pixels it carries.
constexpr int gap = 24;

// Draws anew every output pixel that reads a source pixel under `changed`,
// notes those that differ from the picture as sent (`fresh`), and gathers
// them into boxes.
void changes(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::vector<box>& boxes)
{
    const std::uint32_t* palette = vga::palette.data();
    int top = std::max(changed.top, 0), bottom = std::min(changed.bottom, vga::height);
    if (top >= bottom)
        return;
    struct growing {
        box b;
        long lit;     // pixels that changed inside it
        bool grown;   // took a piece on this row
    };
    static std::vector<growing> open;
    open.clear();
    auto close = [&](bool all) {
        for (std::size_t k = 0; k < open.size();)
            if (all || !open[k].grown) {
                boxes.push_back(open[k].b);
                open[k] = open.back();
                open.pop_back();
            } else {
                open[k++].grown = false;
            }
    };
    s.scratch.resize(std::size_t(s.at.w));
    for (int j = s.ay.first[top]; j <= s.ay.last[bottom - 1]; ++j) {
        int y0 = s.ay.tap[j], y1 = s.ay.weight[j] ? y0 + 1 : y0;
        int lo = vga::width, hi = 0;
        for (int y = y0; y <= y1; ++y)
            if (changed.lo[y] < changed.hi[y])
                lo = std::min<int>(lo, changed.lo[y]), hi = std::max<int>(hi, changed.hi[y]);
        if (lo >= hi) {
            close(true);
            continue;
        }
        int i0 = s.ax.first[lo], i1 = s.ax.last[hi - 1];
        std::uint32_t* now = s.scratch.data();
        sharpdraw(memory, palette, s.ax, s.ay, i0, i1, j, j, now - std::size_t(j) * s.at.w, s.at.w);
        std::uint32_t* was = s.shown.data() + std::size_t(j) * s.at.w;
        std::uint8_t* fresh = s.fresh.data() + std::size_t(j) * s.at.w;
        for (int i = i0; i <= i1;) {
            if (now[i] == was[i]) {
                ++i;
                continue;
            }
            int a = i, e = i, quiet = 0;
            for (; i <= i1 && quiet < gap; ++i) {
                if (now[i] != was[i]) {
                    was[i] = now[i];
                    fresh[i] = 1;
                    e = i;
                    quiet = 0;
                } else {
                    ++quiet;
                }
            }
            growing* into = nullptr;
            for (growing& g : open) {
                if (g.grown || g.b.x0 > e + gap || a > g.b.x1 + gap)
                    continue;
                box u{std::min(g.b.x0, a), g.b.y0, std::max(g.b.x1, e), j};
                long area = long(u.x1 - u.x0 + 1) * (u.y1 - u.y0 + 1);
                if (area <= 3 * (g.lit + e - a + 1) + 4096) {
                    into = &g;
                    g.b = u;
                    g.lit += e - a + 1;
                    g.grown = true;
                    break;
                }
            }
            if (!into)
                open.push_back({{a, j, e, j}, e - a + 1, true});
        }
        close(false);
    }
    close(true);
}

}  // namespace

const char* const pixdelete = deleteall.text;

int sixellevel(int c) { return (percent(c) * 255 + 50) / 100; }

void pixsetup(pixscreen& s, pixkind kind, int cols, int rows, int cellw, int cellh, bool synced)
{
    s.kind = kind;
    s.cols = std::max(cols, 1);
    s.rows = std::max(rows, 1);
    s.cellw = std::max(cellw, 1);
    s.cellh = std::max(cellh, 1);
    s.synced = synced;
    s.at = fit43(s.cols * s.cellw, s.rows * s.cellh);
    sharpaxis(s.ax, vga::width, s.at.w);
    sharpaxis(s.ay, vga::height, s.at.h);
    s.shown.assign(std::size_t(s.at.w) * s.at.h, 0);
    s.dirty.assign(std::size_t(s.cols) * s.rows, 0);
    s.fresh.assign(s.shown.size(), 0);
    s.tilecols = std::min(tilegrid, (s.at.w + tilesize - 1) / tilesize);
    s.tilerows = std::min(tilegrid, (s.at.h + tilesize - 1) / tilesize);
    s.tilew = (s.at.w + s.tilecols - 1) / s.tilecols;
    s.tileh = (s.at.h + s.tilerows - 1) / s.tilerows;
    s.full = true;
}

void pixrepaint(pixscreen& s) { s.full = true; }

long pixframe(pixscreen& s, const std::uint8_t* memory, const damage& changed, std::string& out)
{
    const std::uint32_t* palette = vga::palette.data();
    std::size_t start = out.size();
    if (s.synced)
        out += "\033[?2026h";
    std::size_t body = out.size();
    long sent = 0;
    static std::vector<box> boxes;
    boxes.clear();
    if (s.full) {
        sharpdraw(memory, palette, s.ax, s.ay, 0, s.at.w - 1, 0, s.at.h - 1, s.shown.data(), s.at.w);
        if (s.kind == pixsixel) {
            clearscreen(out);
            std::fill(s.fresh.begin(), s.fresh.end(), 1);
            boxes.push_back({0, 0, s.at.w - 1, s.at.h - 1});
        } else {
            clearscreen(out);
            kittyfull(s, out);
            sent = long(s.at.w) * s.at.h;
        }
        s.full = false;
    } else {
        changes(s, memory, changed, boxes);
        if (s.kind == pixkitty) {
            for (const box& b : boxes)
                sent += kittyedit(s, b, out);
            if (!boxes.empty())
                kittynudge(s, out);
        }
    }
    if (s.kind == pixsixel && !boxes.empty()) {
        for (const box& b : boxes) {
            int c0 = (s.at.x + b.x0) / s.cellw, c1 = (s.at.x + b.x1) / s.cellw;
            int r0 = (s.at.y + b.y0) / s.cellh, r1 = (s.at.y + b.y1) / s.cellh;
            for (int r = r0; r <= r1; ++r)
                std::memset(s.dirty.data() + std::size_t(r) * s.cols + c0, 1, std::size_t(c1 - c0 + 1));
        }
        int width = s.cols * s.cellw, height = s.rows * s.cellh;
        for (int r = 0; r < s.rows; ++r) {
            std::uint8_t* row = s.dirty.data() + std::size_t(r) * s.cols;
            for (int c = 0; c < s.cols;) {
                if (!row[c]) {
                    ++c;
                    continue;
                }
                int c1 = c;
                while (c1 + 1 < s.cols && (row[c1 + 1] || (c1 + 2 < s.cols && row[c1 + 2])))
                    ++c1;
                std::memset(row + c, 0, std::size_t(c1 - c + 1));
                int x0 = c * s.cellw, y0 = r * s.cellh;
                int w = std::min((c1 + 1) * s.cellw, width) - x0, h = std::min(s.cellh, height - y0);
                sixelcells(s, x0, y0, w, h, out);
                sent += long(w) * h;
                c = c1 + 1;
            }
        }
    }
    if (out.size() == body) {
        out.resize(start);
        return 0;
    }
    if (s.synced)
        out += "\033[?2026l";
    return sent;
}
