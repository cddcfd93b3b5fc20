#include "platform/scale.h"

#include <algorithm>
#include <cstring>

namespace {

std::int64_t rounddiv(std::int64_t num, std::int64_t den) { return (2 * num + den) / (2 * den); }

// Colours with each 8-bit channel in a 16-bit lane, so that one multiply
// weighs all three.
constexpr std::uint64_t lanemask = 0x00ff'00ff'00ffULL;

std::uint64_t spread(std::uint32_t c) { return (c & 0xff0000ULL) << 16 | (c & 0xff00ULL) << 8 | (c & 0xffULL); }

std::uint32_t gather(std::uint64_t v)
{
    return static_cast<std::uint32_t>(v >> 16 & 0xff0000) | static_cast<std::uint32_t>(v >> 8 & 0xff00) |
           static_cast<std::uint32_t>(v & 0xff);
}

// a and b mixed by weight w / 256 of b, rounded per channel.
std::uint64_t mix(std::uint64_t a, std::uint64_t b, int w)
{
    return (a * static_cast<std::uint64_t>(256 - w) + b * static_cast<std::uint64_t>(w) + 0x0080'0080'0080ULL) >> 8 &
           lanemask;
}

}  // namespace

fit fit43(int w, int h, int uw, int uh)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (uw < 1 || uh < 1)
        uw = uh = 1;
    // 4:3 on the output: pw * uw / (ph * uh) = 4 / 3.
    std::int64_t ph = h, pw = rounddiv(ph * 4 * uh, 3 * std::int64_t{uw});
    if (pw > w) {
        pw = w;
        ph = rounddiv(pw * 3 * uw, 4 * std::int64_t{uh});
    }
    pw = std::clamp<std::int64_t>(pw, 1, w);
    ph = std::clamp<std::int64_t>(ph, 1, h);
    return {static_cast<int>((w - pw) / 2), static_cast<int>((h - ph) / 2), static_cast<int>(pw),
            static_cast<int>(ph)};
}

fit fit43within(int w, int h, int mostw, int mosth)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    fit f = fit43(std::min(w, mostw), std::min(h, mosth));
    f.x = (w - f.w) / 2;
    f.y = (h - f.h) / 2;
    return f;
}

void sharpaxis(axis& a, int n, int size)
{
    n = std::max(n, 1);
    size = std::max(size, 1);
    a.n = n;
    a.size = size;
    a.tap.assign(size, 0);
    a.weight.assign(size, 0);
    a.first.assign(n, size);
    a.last.assign(n, -1);
    std::int64_t k = (size + n - 1) / n;  // the whole multiple
    std::int64_t m = n * k;               // the enlargement's size
    for (int i = 0; i < size; ++i) {
        // Centre of output pixel i in enlargement pixels: j + r / (2 size).
        std::int64_t num = (2 * std::int64_t{i} + 1) * m - size;
        std::int64_t j = num / (2 * std::int64_t{size}), r = num % (2 * std::int64_t{size});
        int w = static_cast<int>((r * 256 + size) / (2 * std::int64_t{size}));
        int s = static_cast<int>(j / k);
        if (j + 1 >= m || (j + 1) / k == s || w == 0) {
            w = 0;
        } else if (w == 256) {
            ++s;
            w = 0;
        }
        a.tap[i] = static_cast<std::int16_t>(s);
        a.weight[i] = static_cast<std::int16_t>(w);
        a.first[s] = std::min(a.first[s], i);
        a.last[s] = std::max(a.last[s], i);
        if (w) {
            a.first[s + 1] = std::min(a.first[s + 1], i);
            a.last[s + 1] = std::max(a.last[s + 1], i);
        }
    }
    a.run.assign(size, 0);
    for (int i = size - 1; i >= 0; --i)
        if (!a.weight[i])
            a.run[i] = static_cast<std::int16_t>(
                1 + (i + 1 < size && a.tap[i + 1] == a.tap[i] && a.run[i + 1] ? a.run[i + 1] : 0));
    // On an output smaller than the source some pixels are never read: give
    // them their neighbours' ranges, so that a run's range covers all between.
    for (int s = n - 2; s >= 0; --s)
        a.first[s] = std::min(a.first[s], a.first[s + 1]);
    for (int s = 1; s < n; ++s)
        a.last[s] = std::max(a.last[s], a.last[s - 1]);
}

void sharprow(const std::uint8_t* memory, const std::uint32_t* palette, const axis& ax, const axis& ay, int i0,
              int i1, int j, std::uint32_t* out)
{
    const std::uint8_t* top = memory + ay.tap[j] * ax.n;
    const int wy = ay.weight[j];
    const std::uint8_t* bottom = wy ? top + ax.n : top;
    const std::int16_t *tap = ax.tap.data(), *weight = ax.weight.data(), *run = ax.run.data();
    out -= i0;
    // Two colours mixed are the colour again whatever the weight, so a pixel
    // mixes only the pairs that differ: the same value, fewer steps.
    for (int i = i0; i <= i1;) {
        int s = tap[i], wx = weight[i];
        std::uint8_t a = top[s], c = bottom[s];
        if (!wx) {  // most output pixels: a run reading one source column
            std::uint32_t p = a == c ? palette[a] : gather(mix(spread(palette[a]), spread(palette[c]), wy));
            int end = std::min(i + run[i], i1 + 1);
            do
                out[i] = p;
            while (++i < end);
            continue;
        }
        std::uint8_t b = top[s + 1], d = bottom[s + 1];
        std::uint32_t p;
        if (a == c && b == d) {  // the row alone, or a pixel of two rows alike
            p = a == b ? palette[a] : gather(mix(spread(palette[a]), spread(palette[b]), wx));
        } else {
            std::uint64_t up = a == b ? spread(palette[a]) : mix(spread(palette[a]), spread(palette[b]), wx);
            std::uint64_t down = c == d ? spread(palette[c]) : mix(spread(palette[c]), spread(palette[d]), wx);
            p = gather(up == down ? up : mix(up, down, wy));
        }
        out[i++] = p;
    }
}

void sharpblend(const std::uint32_t* up, const std::uint32_t* down, int w, int i0, int i1, std::uint32_t* out)
{
    // The rows hold a blend of the row's columns already: what mix does in
    // each lane, red and blue in the 16-bit lanes of a word, green alone.
    const std::uint32_t v = static_cast<std::uint32_t>(256 - w), u = static_cast<std::uint32_t>(w);
    for (int i = i0; i <= i1; ++i) {
        std::uint32_t a = up[i], b = down[i];
        out[i] = (((a & 0xff00ff) * v + (b & 0xff00ff) * u + 0x800080) >> 8 & 0xff00ff) |
                 (((a & 0xff00) * v + (b & 0xff00) * u + 0x8000) >> 8 & 0xff00);
    }
}

void sharpdraw(const std::uint8_t* memory, const std::uint32_t* palette, const axis& ax, const axis& ay,
               int i0, int i1, int j0, int j1, std::uint32_t* out, long pitch)
{
    if (i1 < i0)
        return;
    for (int j = j0; j <= j1; ++j) {
        std::uint32_t* row = out + j * pitch + i0;
        if (j > j0 && asbefore(ay, j))  // a row that reads what the one above read: most rows of a block
            std::memcpy(row, row - pitch, sizeof *row * std::size_t(i1 - i0 + 1));
        else
            sharprow(memory, palette, ax, ay, i0, i1, j, row);
    }
}
