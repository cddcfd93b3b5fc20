// Speed of the figure's pieces on the in-memory device (virtual clock, no sleeping).

#include <benchmark/benchmark.h>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "raster/line.h"

static void tables(benchmark::State& state)
{
    static trail t;
    for (auto _ : state) {
        trailinit(t);
        benchmark::DoNotOptimize(t.sin4[638]);
    }
}
BENCHMARK(tables);

static void frame(benchmark::State& state)
{
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    for (auto _ : state)
        trailstep(t);
    benchmark::DoNotOptimize(memdev::memory()[0]);
}
BENCHMARK(frame);

// The longest segment the figure can produce, per pixel.
static void pixel(benchmark::State& state)
{
    memdev::reset();
    setmode(0x13);
    for (auto _ : state)
        line(3, 3, 297, 197, 1);
    state.SetItemsProcessed(state.iterations() * 295);
    benchmark::DoNotOptimize(memdev::memory()[0]);
}
BENCHMARK(pixel);

BENCHMARK_MAIN();
