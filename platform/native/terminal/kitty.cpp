// Kitty graphics. Kitty uploads a whole image again for every edit of it, so
// the picture is a grid of tiles, each an image of its own; a frame sends, for
// each tile, one or two rectangles around its changed pixels, the others in
// them transparent or opaque in the colour they show (an edit blends onto the
// tile), deflated.

#include "platform/native/terminal/kitty.h"

#include "platform/native/terminal/deflate.h"
#include "platform/native/terminal/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Tiles of about `tilesize` pixels square, at most `tilegrid` across and down.
// Two sets of ids in turn, so that a new picture is placed before the old one
// goes (sending an image again under the id on show blanks it meanwhile): tile
// k of set n is `firstid + n * tilemax + k`.
constexpr int tilesize = 128, tilegrid = 8, tilemax = tilegrid * tilegrid;
constexpr int firstid = 0x5701;

// A tile's changed pixels go as at most `editsmost` rectangles, one more when
// that saves `editcost` transparent pixels: each edit makes kitty upload the
// whole tile again, and transparent pixels cost deflate time, few bytes.
constexpr long editcost = 1024;
constexpr std::size_t editsmost = 2;

constexpr int tileid(int set, int k) { return firstid + set * tilemax + k; }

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

void base64(const std::string& in, std::string& out)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = in.size();
    out.resize((n + 2) / 3 * 4);
    char* o = out.data();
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

// A pixel 0xRRGGBB, opaque, as the word whose bytes in memory are R, G, B, A.
std::uint32_t sent(std::uint32_t c)
{
    std::uint32_t v = c | 0xff000000u;  // 0xAARRGGBB
    if constexpr (std::endian::native == std::endian::big)
        return std::rotl(v, 8);
    // Byte-swapped (one instruction), then the alpha byte moved to the top.
    v = v >> 24 | (v >> 8 & 0xff00u) | (v << 8 & 0xff0000u) | v << 24;
    return std::rotr(v, 8);
}

// The pixels of `r` deflated into `k.packed`: 8-bit RGB, or with `alpha`
// RGBA where fresh pixels are opaque (and fresh no more), the others
// transparent or opaque in the colour they show.
void pack(kittytiles& k, pixpicture& p, const rect& r, bool alpha)
{
    int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1, per = alpha ? 4 : 3;
    std::size_t line = std::size_t(w) * per;
    if (k.raw.size() < line * h + 1)  // RGB writes a byte beyond
        k.raw.resize(line * h + 1);
    k.above.assign(std::size_t(w), 0);
    std::uint8_t* o = k.raw.data();
    const std::uint8_t* above = reinterpret_cast<const std::uint8_t*>(k.above.data());
    for (int y = r.y0; y <= r.y1; ++y, above = o, o += line) {
        std::size_t at = std::size_t(y) * p.at.w + r.x0;
        const std::uint32_t* row = p.shown.data() + at;
        std::uint8_t* fresh = p.fresh.data() + at;
        if (y + 2 <= r.y1)  // rows a frame comes back to cold: asked for two ahead
            for (int x = 0; x < w; x += 64)
                __builtin_prefetch(fresh + 2 * p.at.w + x, 1);
        // A row as the one above, with the same pixels fresh, goes as it did:
        // each pixel's choice below depends on those alone. The picture is
        // the enlarged video memory throughout, so rows that read the same
        // video pixels are the same. The row above's fresh pixels are fresh
        // no more once compared.
        bool again = y > r.y0 && asbefore(p.ay, y) && std::memcmp(fresh, fresh - p.at.w, std::size_t(w)) == 0;
        if (y > r.y0)
            std::fill(fresh - p.at.w, fresh - p.at.w + w, 0);
        if (again) {
            std::memcpy(o, above, line);
            continue;
        }
        if (!alpha) {
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = sent(row[x]);
                std::memcpy(o + 3 * x, &v, 4);
            }
            continue;
        }
        // An unchanged pixel may as well be sent opaque: then as the one
        // before it or the one above it (as sent) where either shows its
        // colour, so that more of them repeat.
        std::uint32_t before = 0;
        for (int x = 0; x < w; ++x) {
            // Mostly unchanged pixels after and below transparent ones:
            // transparent too (whatever their colour, opaque, shows), four a step.
            if (!before) {
                int from = x;
                for (; x + 4 <= w; x += 4) {
                    std::uint32_t f;
                    std::uint64_t u0, u1;
                    std::memcpy(&f, fresh + x, 4);
                    std::memcpy(&u0, above + 4 * x, 8);
                    std::memcpy(&u1, above + 4 * x + 8, 8);
                    if (f | u0 | u1)
                        break;
                }
                std::memset(o + 4 * from, 0, 4 * std::size_t(x - from));
                if (x == w)
                    break;
            }
            std::uint32_t v = sent(row[x]), up;
            std::memcpy(&up, above + 4 * x, 4);
            if (!fresh[x] && v != before && v != up)
                v = 0;
            before = v;
            std::memcpy(o + 4 * x, &v, 4);
        }
    }
    std::uint8_t* lastfresh = p.fresh.data() + std::size_t(r.y1) * p.at.w + r.x0;
    std::fill(lastfresh, lastfresh + w, 0);
    k.packed.clear();
    pixdeflate(k.zip, k.raw.data(), w, h, per, k.packed);
}

// A kitty command with `keys` and the pixels of `r` as its payload (see
// pack), in chunks of at most 4096 characters.
void command(kittytiles& k, pixpicture& p, const std::string& keys, const rect& r, bool alpha, std::string& out)
{
    pack(k, p, r, alpha);
    std::string& text = k.text;
    base64(k.packed, text);
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < text.size() || at == 0; at += chunk) {
        bool more = at + chunk < text.size();
        out += "\033_G";
        if (at == 0) {
            out += keys;
            out += ",s=";
            decimal(out, r.x1 - r.x0 + 1);
            out += ",v=";
            decimal(out, r.y1 - r.y0 + 1);
            out += alpha ? "" : ",f=24";  // RGBA is the default
            out += ",o=z,q=2";
        }
        if (at == 0)
            out += more ? ",m=1;" : ";";
        else
            out += more ? "m=1;" : "m=0;";
        out.append(text, at, std::min(chunk, text.size() - at));
        out += "\033\\";
    }
}

// The picture's tile at column `c`, row `r`, in its pixels.
rect tile(const kittytiles& k, const pixpicture& p, int c, int r)
{
    int x0 = c * k.tilew, y0 = r * k.tileh;
    return {x0, y0, std::min(x0 + k.tilew, p.at.w) - 1, std::min(y0 + k.tileh, p.at.h) - 1};
}

void keynumber(std::string& keys, const char* name, long v)
{
    keys += name;
    decimal(keys, v);
}

}  // namespace

// Constant: read by other files' initializers.
const char* const pixdelete = deleteall.text;

void kittylayout(kittytiles& k, const pixpicture& p)
{
    k.tilecols = std::min(tilegrid, (p.at.w + tilesize - 1) / tilesize);
    k.tilerows = std::min(tilegrid, (p.at.h + tilesize - 1) / tilesize);
    k.tilew = (p.at.w + k.tilecols - 1) / k.tilecols;
    k.tileh = (p.at.h + k.tilerows - 1) / k.tilerows;
}

void kittyfull(kittytiles& k, pixpicture& p, std::string& out)
{
    int old = k.set, oldn = k.placed;
    k.set ^= 1;
    std::string keys;
    for (int r = 0; r < k.tilerows; ++r)
        for (int c = 0; c < k.tilecols; ++c) {
            rect t = tile(k, p, c, r);
            int px = p.at.x + t.x0, py = p.at.y + t.y0;
            cursorto(out, px / p.cellw, py / p.cellh);
            keys = "a=T";
            keynumber(keys, ",i=", tileid(k.set, r * k.tilecols + c));
            keynumber(keys, ",p=1,C=1,X=", px % p.cellw);
            keynumber(keys, ",Y=", py % p.cellh);
            command(k, p, keys, t, false, out);
        }
    k.placed = k.tilecols * k.tilerows;
    for (int i = 0; i < oldn; ++i) {
        out += "\033_Ga=d,d=I,i=";
        decimal(out, tileid(old, i));
        out += ",q=2\033\\";
    }
}

long kittyedits(kittytiles& k, pixpicture& p, std::string& out)
{
    std::size_t tiles = std::size_t(k.tilecols) * k.tilerows;
    if (k.plans.size() != tiles)
        k.plans.assign(tiles, rectplan{editcost, editsmost, {}});
    for (rectplan& plan : k.plans)
        planclear(plan);
    // Each row's fresh pixels in each tile, gathered into few rectangles.
    for (const rect& r : p.changed)
        for (int y = r.y0; y <= r.y1; ++y) {
            const std::uint8_t* fresh = p.fresh.data() + std::size_t(y) * p.at.w;
            for (int c = r.x0 / k.tilew; c <= r.x1 / k.tilew; ++c) {
                int x0 = std::max(r.x0, c * k.tilew), x1 = std::min(r.x1, (c + 1) * k.tilew - 1);
                const void* first = std::memchr(fresh + x0, 1, std::size_t(x1 - x0 + 1));
                if (!first)
                    continue;
                int a = static_cast<int>(static_cast<const std::uint8_t*>(first) - fresh), e = x1;
                while (!fresh[e])
                    --e;
                planblock(k.plans[std::size_t(y / k.tileh) * k.tilecols + c], a, y, e, y);
            }
        }
    long sent = 0;
    std::string keys;
    for (std::size_t i = 0; i < tiles; ++i)
        for (const rect& b : k.plans[i].rects) {
            int c = static_cast<int>(i % k.tilecols), r = static_cast<int>(i / k.tilecols);
            rect t = tile(k, p, c, r);
            keys = "a=f,r=1";
            keynumber(keys, ",i=", tileid(k.set, r * k.tilecols + c));
            if (b.x0 > t.x0)  // 0 when left out
                keynumber(keys, ",x=", b.x0 - t.x0);
            if (b.y0 > t.y0)
                keynumber(keys, ",y=", b.y0 - t.y0);
            command(k, p, keys, b, true, out);
            sent += long(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
        }
    // Kitty shows an edit of the frame on show only once something else on
    // the screen changes: the hidden cursor is moved between two cells.
    if (sent) {
        k.nudge ^= 1;
        cursorto(out, std::min(k.nudge, p.cols - 1), 0);
    }
    return sent;
}
