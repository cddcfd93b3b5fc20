// Kitty graphics: a rectangle of the picture as one image command (its pixels
// packed, deflated, in base64, in chunks), and the commands that delete. Shared by the tiles and the layers (kitty.cpp). No I/O.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/native/terminal/escapes.h"
#include "platform/native/terminal/kitty.h"

// Where a rectangle's pixels come from: `px` (0xRRGGBB) and `fresh`, `pitch`
// a row; with `ay`, the rows are the enlargement's along it.
struct kittysource {
    const std::uint32_t* px;
    std::uint8_t* fresh;
    long pitch;
    const axis* ay;
    kittypiece* into = nullptr;  // a layer's image: gets the opaque pixels, only those fresh
};

// The eight flags at `f` as a word, the first in its lowest byte.
inline std::uint64_t freshflags(const std::uint8_t* f)
{
    std::uint64_t v;
    std::memcpy(&v, f, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// A kitty command with `keys` and the pixels of `r` as its payload (see
// pack), deflated, in base64, in chunks of at most 4096 characters. A
// layer's image made before (the figure repeats itself every cycle of the
// trail) is sent as it was then, not deflated again.
void kittysend(kittytiles& k, const kittysource& s, const std::string& keys, const rect& r, bool alpha, std::string& out);

// Appends the command that deletes image `id` and its placements, answered
// by nothing (made while compiling too: the table of every image's delete).
constexpr void kittydelete(std::string& out, int id)
{
    out += "\033_Ga=d,d=I,i=";
    decimal(out, id);
    out += ",q=2\033\\";
}

// Appends the command that deletes the placements at z (a layer's), answered
// by nothing.
inline void kittydeletez(std::string& out, int z)
{
    out += "\033_Ga=d,d=Z,z=";
    decimal(out, z);
    out += ",q=2\033\\";
}
