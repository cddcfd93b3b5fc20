// The animation: a trail of eight segments joining curve A (x sin 5t,
// y sin(13t + phase)) to curve B (x sin 2t, y sin(11t + phase)).
#pragma once

#include <cstdint>

#include "figure/wave_table.h"

// Owned by main for the whole run; filled by trailinit, advanced by trailstep.
struct trail {
    float sin1[tablesize];  // curve A, x
    float sin2[tablesize];  // curve A, y
    float sin3[tablesize];  // curve B, x
    float sin4[tablesize];  // curve B, y
    std::int16_t l;         // current index, 8 ... 638 between frames
};

// Builds the four tables and starts the trail at index 8.
void trailinit(trail& t);

// One frame: waits for the retrace, draws the segment at the current index in
// colour 1, erases the one eight indexes behind in colour 0, advances (638 wraps
// to 8).
void trailstep(trail& t);

// Table value to screen coordinate, truncated toward zero: a larger sine is
// further left (x) or further up (y).
std::int16_t mapx(float v);
std::int16_t mapy(float v);
