// The picture both pixel encoders (kitty graphics, sixel) send: where it sits
// on the terminal's screen, its pixels as last sent and which of them changed
// since; and what the encoders share to send a repeat as it went before (a
// key of what made it, and the store of what was sent). No I/O.
#pragma once

#include <cstdint>
#include <initializer_list>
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
    std::vector<std::uint32_t> row;  // a row of the picture being drawn anew
};

// The whole picture drawn anew from `memory` (320 x 200 colour indexes of the
// default palette) into `shown`, none of it fresh, the changed lists empty.
void picturedraw(pixpicture& p, const std::uint8_t* memory);

// The picture's pixels in `blocks` (picture pixels) drawn anew from `memory`:
// those that differ from `shown` are shown and fresh from now on, and listed
// in `changed` (the bounds of each block's), `freshat` and `freshfrom`.
void picturediff(pixpicture& p, const std::uint8_t* memory, const std::vector<rect>& blocks);

// What an encoder keys what it sent by: the 128-bit XXH3 of what made it.
// Two things with one key are taken for one: among the few thousand of a
// cycle of the trail, that two differ is a chance of about 2^-104.
struct pixkey {
    std::uint64_t low, high;
    bool operator==(const pixkey&) const = default;
};

struct pixkeyhash {
    std::size_t operator()(const pixkey& k) const { return static_cast<std::size_t>(k.low); }
};

// An array of what made a thing: its first byte and its size in bytes.
struct pixbytes {
    const void* at;
    std::size_t size;
};

// The key of the arrays in `parts`, each with its size (so that where one
// ends and the next begins counts).
pixkey pixkeyof(std::initializer_list<pixbytes> parts);

template <class T>
pixbytes bytesof(const std::vector<T>& v)
{
    return {v.data(), v.size() * sizeof(T)};
}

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
