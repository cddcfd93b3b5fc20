// The picture's shape and size on any output: the 4:3 fit, and the sharp
// enlargement (each axis enlarged by the smallest whole multiple at least as
// large, then sampled linearly down to size), so that edges stay crisp.
#pragma once

#include <cstdint>
#include <vector>

// Where a 4:3 picture goes in a room of w x h units (pixels, or cells), each
// unit uw x uh in size (any unit: only the ratio counts): as large as fits,
// centred. Sizes below 1 count as 1.
struct fit {
    int x, y, w, h;
};
fit fit43(int w, int h, int uw = 1, int uh = 1);

// The same fit (in units of one size) no larger than `mostw` x `mosth`: as large
// as fits in both, centred in the whole room.
fit fit43within(int w, int h, int mostw, int mosth);

// One axis of the enlargement: `n` source pixels onto `size` output pixels.
// Output pixel i blends source tap[i] with tap[i] + 1 by weight[i] / 256 (0: the
// source pixel alone); source pixel s is read by output pixels first[s] ... last[s].
// From an output pixel that reads one source pixel alone, run[i] output pixels
// read that one alone (0 where it blends).
struct axis {
    int n = 0, size = 0;
    std::vector<std::int16_t> tap, weight, run;
    std::vector<int> first, last;
};
void sharpaxis(axis& a, int n, int size);

// Output pixel i (above 0) reads the same source pixels, blended alike, as
// pixel i - 1: along y, a row that is the row above again.
inline bool asbefore(const axis& a, int i) { return a.tap[i] == a.tap[i - 1] && a.weight[i] == a.weight[i - 1]; }

// Draws output pixels [i0, i1] of row j, as sharpdraw does, into out[0] ... out[i1 - i0].
void sharprow(const std::uint8_t* memory, const std::uint32_t* palette, const axis& ax, const axis& ay, int i0,
              int i1, int j, std::uint32_t* out);

// Output pixels [i0, i1] of a row that blends two source rows by weight w / 256
// (its ay.weight), from rows that read each of them alone, `up` and `down`, as
// sharprow drew them: the pixels sharprow draws, in fewer steps.
void sharpblend(const std::uint32_t* up, const std::uint32_t* down, int w, int i0, int i1, std::uint32_t* out);

// Draws output pixels [i0, i1] x [j0, j1] of the enlarged 320 x 200 `memory`
// as 0xRRGGBB of `palette`; `out` is output pixel (0, 0), `pitch` pixels a row.
void sharpdraw(const std::uint8_t* memory, const std::uint32_t* palette, const axis& ax, const axis& ay,
               int i0, int i1, int j0, int j1, std::uint32_t* out, long pitch);
