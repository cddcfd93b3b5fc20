// Speed of the figure's pieces on the in-memory device (virtual clock, no sleeping).

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/caches.h"
#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/native/window/paint.h"
#include "platform/services.h"
#include "platform/vga.h"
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

// The window's drawing of a frame from its damage into a 0xRRGGBB image of
// range(0) x range(1) pixels (the picture filling it), over a whole cycle of
// the trail: time a frame, and the rectangles and pixels sent to the display.
// With range(2), the caches hold none of it at each frame (untimed), as when
// the window wakes after others ran for a retrace on a busy machine.
static void window(benchmark::State& state)
{
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    memdev::reset();
    setmode(0x13);
    static trail t;
    trailinit(t);
    for (int k = 0; k < trailfirst; ++k)
        trailstep(t);
    paintformat(4, 0xff0000, 0xff00, 0xff);
    fit at = paintlayout(w, h);
    std::vector<std::uint32_t> image(static_cast<std::size_t>(at.w) * at.h);
    painttarget(reinterpret_cast<std::uint8_t*>(image.data()), 4L * at.w);
    paint(memdev::scanned(), true);
    double rects = 0, pixels = 0;
    bool cold = state.range(2) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            emptycaches();
            state.ResumeTiming();
        }
        trailstep(t);
        paintpending(memdev::changes());
        const std::vector<rect>& sent = paint(memdev::scanned(), false);
        rects += double(sent.size());
        for (const rect& r : sent)
            pixels += double(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
    }
    benchmark::DoNotOptimize(image[0]);
    state.counters["rects/frame"] = benchmark::Counter(rects, benchmark::Counter::kAvgIterations);
    state.counters["sent pixels/frame"] = benchmark::Counter(pixels, benchmark::Counter::kAvgIterations);
}
BENCHMARK(window)
    ->ArgNames({"w", "h", "cold"})
    ->Args({1024, 768, 0})
    ->Args({1920, 1080, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 1})
    ->Iterations(trailcycle);

BENCHMARK_MAIN();
