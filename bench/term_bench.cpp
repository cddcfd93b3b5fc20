// The terminal's cell encoder on the figure's own frames: time to encode one
// frame (only the encoder is timed), bytes written and cells changed a frame,
// averaged over whole cycles of the trail; with `cold`, the caches emptied
// before each frame. The machine may be shared: the least of the repetitions
// ("min") is the encoder's own cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/caches.h"
#include "figure/trail.h"
#include "platform/native/terminal/cells.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"

namespace {

constexpr int cycle = trailcycle;

void encode(benchmark::State& state)
{
    int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    bool cold = state.range(2) != 0;
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    for (int k = 0; k < cycle + trailfirst; ++k)  // a full trail on the screen
        trailstep(t);
    static cellscreen s;
    cellsetup(s, cols, rows, 0, 0, braillecells, colours256);
    // Each step's scanout hands the memory at the retrace and what changed since
    // the one before; the first frame repaints everything.
    std::string out;
    cellframe(s, memdev::scanned(), memdev::changes(), out);
    double bytes = 0, cells = 0;
    for (auto _ : state) {
        trailstep(t);
        out.clear();
        if (cold)
            emptycaches();
        auto start = std::chrono::steady_clock::now();
        cells += cellframe(s, memdev::scanned(), memdev::changes(), out);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bytes += static_cast<double>(out.size());
    }
    state.counters["bytes/frame"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
    state.counters["cells/frame"] = benchmark::Counter(cells, benchmark::Counter::kAvgIterations);
    state.counters["bytes/cell"] = bytes / cells;
}
BENCHMARK(encode)
    ->ArgNames({"cols", "rows", "cold"})
    ->Args({80, 24, 0})
    ->Args({160, 50, 0})
    ->Args({250, 70, 0})
    ->Args({80, 24, 1})
    ->Args({160, 50, 1})
    ->UseManualTime()
    ->Iterations(2 * cycle)
    ->Repetitions(15)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
