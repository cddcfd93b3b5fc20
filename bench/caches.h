// Pushes a core's caches out, as a program finds them after sleeping a
// retrace beside other work: one byte of every cache line of more memory than
// the caches hold is written.

#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline void emptycaches()
{
    static std::vector<std::uint8_t> big(std::size_t(64) << 20);
    for (std::size_t i = 0; i < big.size(); i += 64)
        ++big[i];
    benchmark::DoNotOptimize(big.data());
}
