// The terminal's pixel encoders (kitty graphics, sixel) on the figure's own
// frames at a 1024 x 768 terminal's worth of cells: time to encode one frame,
// bytes a frame, averaged over whole cycles of the trail; the least of the
// repetitions ("min") is the encoder's own cost on a shared machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/native/terminal/pixels.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

constexpr int cycle = trailcycle;

// range(0): 0 kitty, 1 sixel; then columns, rows, cell width and height; and
// the retraces a frame is written at (a device that holds frames back while
// the terminal catches up merges the damage of those in between).
void encode(benchmark::State& state)
{
    pixkind kind = state.range(0) ? pixsixel : pixkitty;
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    for (int k = 0; k < cycle + trailfirst; ++k)
        trailstep(t);
    static pixscreen s;
    pixsetup(s, kind, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
             static_cast<int>(state.range(3)), static_cast<int>(state.range(4)), true);
    std::string out;
    pixframe(s, memdev::memory(), memdev::changes(), out);
    double bytes = 0, pixels = 0, commands = 0;
    damage held;
    for (auto _ : state) {
        vga::cleardamage(held);
        for (long k = 0; k < state.range(5); ++k) {
            trailstep(t);
            wtsync();  // the frame's changes handed to the device, as at a retrace
            vga::merge(held, memdev::changes());
        }
        out.clear();
        auto start = std::chrono::steady_clock::now();
        pixels += static_cast<double>(pixframe(s, memdev::memory(), held, out));
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bytes += static_cast<double>(out.size());
        for (std::size_t at = 0; (at = out.find(kind == pixkitty ? "\033_G" : "\033P", at)) != std::string::npos; ++at)
            ++commands;
    }
    state.counters["bytes/frame"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
    state.counters["KB/s"] =
        benchmark::Counter(bytes * 70.086 / 1000 / static_cast<double>(state.range(5)), benchmark::Counter::kAvgIterations);
    state.counters["images/frame"] = benchmark::Counter(commands, benchmark::Counter::kAvgIterations);
    state.counters["pixels/frame"] = benchmark::Counter(pixels, benchmark::Counter::kAvgIterations);
}
BENCHMARK(encode)
    ->ArgNames({"sixel", "cols", "rows", "cw", "ch", "every"})
    ->Args({0, 113, 42, 9, 18, 1})  // kitty at 1024 x 768
    ->Args({1, 170, 58, 6, 13, 1})  // xterm at 1024 x 768
    ->Args({0, 113, 42, 9, 18, 4})  // the same at a quarter of the rate
    ->Args({1, 170, 58, 6, 13, 4})
    ->Args({1, 216, 75, 6, 13, 1})  // xterm at 1300 x 990: images in blocks
    ->UseManualTime()
    ->Iterations(2 * cycle)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
