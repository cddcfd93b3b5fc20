// Kitty graphics: a rectangle of the picture as one image. A tile goes as
// 8-bit RGB, or as RGBA when it is edited (the pixels that did not change
// transparent where that costs no more); a layer's image as RGBA of its fresh
// pixels alone, listed as it is made, so that one made before is known by them
// and sent again as it went, not deflated again.

#include "platform/native/terminal/kittyimage.h"

#include <algorithm>

#include "platform/native/terminal/deflate.h"

namespace {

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

// A pixel 0xRRGGBB, opaque, as the word whose bytes in memory are R, G, B, A
// (as kitty reads them).
std::uint32_t rgbaword(std::uint32_t c)
{
    std::uint32_t v = c | 0xff000000u;  // 0xAARRGGBB
    if constexpr (std::endian::native == std::endian::big)
        return std::rotl(v, 8);
    // Byte-swapped (one instruction), then the alpha byte moved to the top.
    v = v >> 24 | (v >> 8 & 0xff00u) | (v << 8 & 0xff0000u) | v << 24;
    return std::rotr(v, 8);
}

// The pixels of `r` into `k.raw`, row by row: 8-bit RGB, or with `alpha`
// RGBA where fresh pixels are opaque (and fresh no more), the others
// transparent or opaque in the colour they show.
void pack(kittytiles& k, const kittysource& s, const rect& r, bool alpha)
{
    int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1, per = alpha ? 4 : 3;
    std::size_t line = std::size_t(w) * per;
    if (k.raw.size() < line * h + 1)  // RGB writes a byte beyond
        k.raw.resize(line * h + 1);
    k.above.assign(std::size_t(w), 0);
    std::uint8_t* o = k.raw.data();
    const std::uint8_t* above = reinterpret_cast<const std::uint8_t*>(k.above.data());
    for (int y = r.y0; y <= r.y1; ++y, above = o, o += line) {
        std::size_t at = std::size_t(y) * s.pitch + r.x0;
        const std::uint32_t* row = s.px + at;
        std::uint8_t* fresh = s.fresh + at;
        // A row as the one above, with the same pixels fresh, goes as it did:
        // each pixel's choice below depends on those alone. In the picture
        // (the enlarged video memory throughout) rows that read the same
        // video pixels are the same. The row above's fresh pixels are fresh
        // no more once compared.
        bool asabove = s.ay && y > r.y0 && asbefore(*s.ay, y) && std::memcmp(fresh, fresh - s.pitch, std::size_t(w)) == 0;
        if (y > r.y0)
            std::fill(fresh - s.pitch, fresh - s.pitch + w, 0);
        if (asabove) {
            std::memcpy(o, above, line);
            continue;
        }
        if (!alpha) {
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = rgbaword(row[x]);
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
            std::uint32_t v = rgbaword(row[x]), up;
            std::memcpy(&up, above + 4 * x, 4);
            if (!fresh[x] && v != before && v != up)
                v = 0;
            before = v;
            std::memcpy(o + 4 * x, &v, 4);
        }
    }
    std::uint8_t* lastfresh = s.fresh + std::size_t(r.y1) * s.pitch + r.x0;
    std::fill(lastfresh, lastfresh + w, 0);
}


// A layer's image of `r`: its fresh pixels, in order, listed in `c` (only
// those are opaque in it), fresh no more.
void listfresh(const kittysource& s, const rect& r, kittypiece& c)
{
    int w = r.x1 - r.x0 + 1;
    for (int y = r.y0; y <= r.y1; ++y) {
        std::size_t at = std::size_t(y) * s.pitch + r.x0;
        std::uint8_t* fresh = s.fresh + at;
        for (int x = 0; x < w; ++x) {
            if (x + 8 <= w && !freshflags(fresh + x)) {  // mostly none: eight a step
                x += 7;
                continue;
            }
            if (fresh[x]) {
                fresh[x] = 0;
                c.at.push_back(static_cast<std::uint32_t>(at + x));
                c.px.push_back(s.px[at + x] & colourbits);
            }
        }
    }
}

// A layer's image of `r` into `k.raw` as RGBA: the pixels listed in `c`
// opaque, the others transparent.
void layerraw(kittytiles& k, const kittypiece& c, const rect& r, long pitch)
{
    std::size_t w = std::size_t(r.x1 - r.x0 + 1), line = 4 * w, size = line * std::size_t(r.y1 - r.y0 + 1);
    if (k.raw.size() < size)
        k.raw.resize(size);
    std::memset(k.raw.data(), 0, size);
    std::uint8_t* o = k.raw.data();
    std::size_t rowat = std::size_t(r.y0) * pitch + r.x0;  // the row's first pixel in the picture
    for (std::size_t n = 0; n < c.at.size(); ++n) {
        for (; c.at[n] >= rowat + w; rowat += pitch)
            o += line;
        std::uint32_t v = rgbaword(c.px[n]);
        std::memcpy(o + 4 * (c.at[n] - rowat), &v, 4);
    }
}

// An image of only its opaque pixels (a layer's): what its rectangle and
// those pixels, where and in what colour, make it.
pixkey imagekey(const rect& r, const kittypiece& c)
{
    return pixkeyof({{&r, sizeof r}, bytesof(c.at), bytesof(c.px)});
}

}  // namespace

void kittysend(kittytiles& k, const kittysource& s, const std::string& keys, const rect& r, bool alpha, std::string& out)
{
    const std::string* made = nullptr;
    pixkey key{};
    if (s.into) {
        listfresh(s, r, *s.into);
        key = imagekey(r, *s.into);
        made = pixfound(k.made, key);
        if (!made)
            layerraw(k, *s.into, r, s.pitch);
    } else {
        pack(k, s, r, alpha);
    }
    if (!made) {
        k.packed.clear();
        pixdeflate(k.zip, k.raw.data(), r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, alpha ? 4 : 3, k.packed);
        base64(k.packed, k.text);
        if (s.into)
            pixkeep(k.made, key, k.text, k.text.size());
    }
    const std::string& text = made ? *made : k.text;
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
