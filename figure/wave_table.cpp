/*
 * Samples two sine waves over one turn, then repeats their start past its end.
 */
#include "figure/wave_table.h"

#include <cmath>

void calculate(std::int16_t w1, std::int16_t w2, float a, float* sin1, float* sin2)
{
    // Both limits are these decimal numbers, not 2 pi and pi / 2.
    constexpr double turn = 6.2832;
    constexpr double phase = 1.5708;
    float c = 0;
    std::int16_t i = 0;
    while (c < turn && i < tablesize) {
        sin1[i] = static_cast<float>(std::sin(w1 * static_cast<double>(c)));
        sin2[i] = static_cast<float>(std::sin(w2 * static_cast<double>(c) + phase));
        c = c + a;
        ++i;
    }
    for (int j = 629; j <= 638; ++j) {
        // With i = 5 the copy stops at j = 633, because source entry 5 was never written.
        if (j - 628 >= i)
            break;
        sin1[j] = sin1[j - 628];
        sin2[j] = sin2[j - 628];
    }
}
