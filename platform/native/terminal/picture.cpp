// The picture's pixels drawn anew from video memory, what changed found by
// comparing with what was sent; and the keys of what the encoders sent.

#include "platform/native/terminal/picture.h"

#include "platform/vga.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// Draws the picture's pixels in `r` anew, a row at a time into `p.row`; those
// that differ from `shown` are shown and fresh from now on. Returns their
// bounds (x1 < x0: none). A row that reads what the one above read is that
// row again, and is not drawn.
rect redraw(pixpicture& p, const std::uint8_t* memory, const rect& r)
{
    rect b{r.x1 + 1, r.y1 + 1, r.x0 - 1, r.y0 - 1};
    int w = r.x1 - r.x0 + 1;
    if (p.row.size() < std::size_t(w))
        p.row.resize(std::size_t(w));
    const std::uint32_t* now = p.row.data();
    for (int y = r.y0; y <= r.y1; ++y) {
        if (y == r.y0 || !asbefore(p.ay, y))
            sharprow(memory, vga::palette.data(), p.ax, p.ay, r.x0, r.x1, y, p.row.data());
        std::size_t at = std::size_t(y) * p.at.w;
        std::uint32_t* was = p.shown.data() + at;
        std::uint8_t* fresh = p.fresh.data() + at;
        for (int x = r.x0; x <= r.x1; ++x)
            if (std::uint32_t v = now[x - r.x0]; v != (was[x] & colourbits)) {
                was[x] = v | (was[x] & ~colourbits);
                fresh[x] = 1;
                p.freshat.push_back(static_cast<std::uint32_t>(at + x));
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), y};
            }
    }
    return b;
}

}  // namespace

void picturedraw(pixpicture& p, const std::uint8_t* memory)
{
    p.changed.clear();
    p.freshat.clear();
    p.freshfrom.clear();
    sharpdraw(memory, vga::palette.data(), p.ax, p.ay, 0, p.at.w - 1, 0, p.at.h - 1, p.shown.data(), p.at.w);
}

void picturediff(pixpicture& p, const std::uint8_t* memory, const std::vector<rect>& blocks)
{
    p.changed.clear();
    p.freshat.clear();
    p.freshfrom.clear();
    for (const rect& r : blocks) {
        std::size_t from = p.freshat.size();
        if (rect b = redraw(p, memory, r); b.x0 <= b.x1) {
            p.changed.push_back(b);
            p.freshfrom.push_back(static_cast<std::uint32_t>(from));
        }
    }
    p.freshfrom.push_back(static_cast<std::uint32_t>(p.freshat.size()));
}

pixkey pixkeyof(std::initializer_list<pixbytes> parts)
{
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    for (const pixbytes& b : parts) {
        std::uint64_t size = b.size;
        XXH3_128bits_update(&state, &size, sizeof size);
        XXH3_128bits_update(&state, b.at, b.size);
    }
    XXH128_hash_t h = XXH3_128bits_digest(&state);
    return {h.low64, h.high64};
}
