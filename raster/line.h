// The one drawing routine: a Bresenham walk along the major axis.
#pragma once

#include <cstdint>

// Sets max(|c - a|, |d - b|) + 1 pixels from (a, b) to (c, d), both ends
// included, in colour `col`. Equal extents step along y; the result depends
// on direction: (0,0)-(4,1) sets (2,1) where (4,1)-(0,0) sets (2,0).
void line(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d, std::uint8_t col);

// +1, -1 or 0 by the sign of a.
std::int16_t sgn(std::int32_t a);
