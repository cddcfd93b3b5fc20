// The animation: a trail of eight segments joining curve A (x sin 5t,
// y sin(13t + phase)) to curve B (x sin 2t, y sin(11t + phase)).
#pragma once

#include <cstdint>

#include "figure/wave_table.h"

// The index the trail starts from, which is also how many indexes behind the
// drawn segment the erased one lies (so the trail holds that many segments).
constexpr std::int16_t trailfirst = 8;

// Indexes the trail takes, trailfirst onwards, before it wraps back: from
// frame trailfirst on, the screen after frame f is the one after f + trailcycle.
constexpr std::int16_t trailcycle = 631;

// Owned by main for the whole run; filled by trailinit, advanced by trailstep.
struct trail {
    float sin1[tablesize];  // curve A, x
    float sin2[tablesize];  // curve A, y
    float sin3[tablesize];  // curve B, x
    float sin4[tablesize];  // curve B, y
    std::int16_t l;         // current index, trailfirst ... trailfirst + trailcycle - 1 between frames
};

// Builds the four tables and starts the trail at index trailfirst.
void trailinit(trail& t);

// One frame: waits for the retrace, draws the segment at the current index in
// colour 1, erases the one trailfirst indexes behind in colour 0, advances
// (wrapping after trailcycle indexes).
void trailstep(trail& t);

// Table value to screen coordinate, truncated toward zero: a larger sine is
// further left (x) or further up (y).
std::int16_t mapx(float v);
std::int16_t mapy(float v);
