// The picture both pixel encoders send: where it sits on the terminal's screen,
// the pixels as last sent, and which of them changed since. No I/O.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rects.h"
#include "platform/scale.h"

// No screen needs a larger picture: the least 4:3 one on which each video
// pixel is a whole block of output pixels (5 x 6), nothing blended.
constexpr int picturemost = 1600;

// A pixel's colour in its word of `shown` below.
constexpr std::uint32_t colourbits = 0xffffff;

// The screen of `cols` x `rows` cells of `cellw` x `cellh` pixels and the
// picture on it: `at` in the screen's pixels; `shown` and `fresh` are at.w x
// at.h, row by row; `changed` holds every fresh pixel (picture pixels).
struct pixpicture {
    int cols = 1, rows = 1, cellw = 1, cellh = 1;
    fit at{0, 0, 1, 1};
    axis ax, ay;
    // 0xRRGGBB as last drawn; the top byte is the encoder's own, 0 unless
    // it sets it (kitty: which of its images shows the pixel).
    std::vector<std::uint32_t> shown;
    std::vector<std::uint8_t> fresh;   // 1: changed, not sent yet
    std::vector<rect> changed;
    // The frame's changed pixels as the picture was drawn anew, by index:
    // those in changed[i] from freshfrom[i] on (until freshfrom[i + 1]).
    std::vector<std::uint32_t> freshat, freshfrom;
};

// What an encoder keys what it sent by: 128 bits mixed from the words of
// what made it (pixels, where and in what colour; rectangles). Two things
// with one key are taken for one: among the few thousand of a cycle of the
// trail, that two differ is a chance of about 2^-104.
struct pixkey {
    std::uint64_t a, b;
    bool operator==(const pixkey&) const = default;
};

struct pixkeyhash {
    std::size_t operator()(const pixkey& k) const { return static_cast<std::size_t>(k.a); }
};

// Words are mixed in turn into two lanes of two different mixes (so as not
// to wait on one), each lane finished on its own, then joined.
struct pixmixer {
    std::uint64_t a[2] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull};
    std::uint64_t b[2] = {0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull};
    unsigned n = 0;
};

inline void pixmix(pixmixer& m, std::uint64_t v)
{
    unsigned j = m.n++ & 1;
    m.a[j] = (m.a[j] ^ v) * 0x9e3779b97f4a7c15ull;
    m.a[j] ^= m.a[j] >> 29;
    m.b[j] = std::rotl((m.b[j] + v) * 0xc4ceb9fe1a85ec53ull, 31);
}

// Picture pixel `at` of colour `rgb`, and a rectangle, as words.
inline void pixmix(pixmixer& m, std::uint32_t at, std::uint32_t rgb) { pixmix(m, std::uint64_t(at) << 32 | rgb); }
inline void pixmix(pixmixer& m, const rect& r)
{
    pixmix(m, std::uint64_t(std::uint32_t(r.x0)) << 32 | std::uint32_t(r.y0));
    pixmix(m, std::uint64_t(std::uint32_t(r.x1)) << 32 | std::uint32_t(r.y1));
}

pixkey pixmixed(pixmixer m);

// What an encoder sent, by key (the figure repeats itself every cycle of
// the trail, and so does what is sent), in `bytes`; at most pixmademost.
template <class T>
struct pixmade {
    std::unordered_map<pixkey, T, pixkeyhash> kept;
    std::size_t bytes = 0;
    long reused = 0;  // found again
};
constexpr std::size_t pixmademost = std::size_t(8) << 20;

// What was kept under `key`, or nullptr.
template <class T>
const T* pixfound(pixmade<T>& m, const pixkey& key)
{
    auto at = m.kept.find(key);
    if (at == m.kept.end())
        return nullptr;
    ++m.reused;
    return &at->second;
}

// Forgets all that was kept.
template <class T>
void pixforget(pixmade<T>& m)
{
    m.kept.clear();
    m.bytes = 0;
}

// Keeps `v`, of `size` bytes, under `key`; beyond pixmademost (a picture that
// does not repeat) all kept before is forgotten first.
template <class T>
void pixkeep(pixmade<T>& m, const pixkey& key, T v, std::size_t size)
{
    if (m.bytes + size > pixmademost)
        pixforget(m);
    m.kept.emplace(key, std::move(v));
    m.bytes += size;
}

// Asks for the rows of `r` in `a` (`pitch` elements a row) from memory, to
// be written: rows a frame comes back to are cold, and all asked for at once
// come in together.
template <class T>
void pixprefetch(const std::vector<T>& a, long pitch, const rect& r)
{
    constexpr int line = 64 / sizeof(T);
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x < r.x1 + line; x += line) {
            const T* at = &a[std::size_t(y) * pitch + std::min(x, r.x1)];
            __builtin_prefetch(at, 1);
            // A loop that only prefetches may be deleted (it changes nothing
            // the compiler must keep): this keeps it, at no instruction.
            asm volatile("" : : "r"(at));
        }
}

// Appends `\033[row;colH` for the cell at 0-based `col`, `row`.
void cursorto(std::string& out, int col, int row);

// Appends the decimal digits of `v` (at least 0).
void decimal(std::string& out, long v);
