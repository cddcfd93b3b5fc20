// Sine tables of one Lissajous curve, built once before the animation starts.
#pragma once

#include <cstdint>

// A wave table: single-precision sines indexed from 0. The figure fills
// entries 0 ... 638; the rest are spare and never read.
constexpr int tablesize = 650;

// Fills sin1[i] = sin(w1 * c) and sin2[i] = sin(w2 * c + 1.5708) for the angles
// c = 0, a, a + a, ... (accumulated in single precision) below 6.2832, then
// copies entries 1 ... 10 to 629 ... 638 so lookups up to 638 need no wrap.
// Stops at the table's end for small steps; copies only entries it wrote.
void calculate(std::int16_t w1, std::int16_t w2, float a, float* sin1, float* sin2);
