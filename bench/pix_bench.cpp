// The terminal's pixel encoders (kitty graphics, sixel) on the figure's own
// frames at a 1024 x 768 terminal's worth of cells: time to encode one frame,
// bytes a frame, averaged over whole cycles of the trail; the least of the
// repetitions ("min") is the encoder's own cost on a shared machine. Times
// are the thread's CPU time (the encoders neither wait nor write), so that
// other programs' turns on the processor do not count. Then the
// deflaters kitty's images could go through, on the images it sends over a
// cycle: ours and libdeflate's at every level.

#include <benchmark/benchmark.h>
#if defined(WOBBLE_LIBDEFLATE)
#include <libdeflate.h>
#include <zlib.h>
#endif

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/native/terminal/deflate.h"
#include "platform/native/terminal/pixels.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

constexpr int cycle = trailcycle;

// The thread's CPU time in seconds.
double cpunow()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// range(0): 0 kitty, 1 sixel in whole tiles, 2 sixel in runs of the changed
// pixels alone (for xterm); then columns, rows, cell width and height; and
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
    s.sixel.holes = state.range(0) == 2;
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
        double start = cpunow();
        pixels += static_cast<double>(pixframe(s, memdev::memory(), held, out));
        state.SetIterationTime(cpunow() - start);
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
    ->Args({1, 170, 58, 6, 13, 1})  // xterm's screen at 1024 x 768, in tiles
    ->Args({2, 170, 58, 6, 13, 1})  // the same in runs, as xterm is sent
    ->Args({0, 113, 42, 9, 18, 4})  // the same at a quarter of the rate
    ->Args({1, 170, 58, 6, 13, 4})
    ->Args({1, 216, 75, 6, 13, 1})  // xterm at 1300 x 990: images in blocks
    ->UseManualTime()
    ->Iterations(2 * cycle)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

#if defined(WOBBLE_LIBDEFLATE)
// An image as kitty's encoder deflated it: its pixels, row by row.
struct image {
    int w, h, per;
    std::string raw;
};

std::string unbase64(const std::string& in)
{
    std::string out;
    unsigned v = 0;
    int n = 0;
    for (char c : in) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (!at)
            continue;
        v = v << 6 | unsigned(at - digits);
        if ((n += 6) >= 8)
            out += static_cast<char>(v >> (n -= 8) & 255);
    }
    return out;
}

long keyof(const std::string& keys, const char* name)
{
    std::size_t at = keys.find(name);
    return at == std::string::npos ? -1 : std::atol(keys.c_str() + at + std::strlen(name));
}

// Every image the kitty encoder sends over a cycle of the trail at kitty's
// 1024 x 768 (the encode benchmark's first case), read back from its commands
// and inflated; and the frames they came in.
const std::vector<image>& cycleimages(long& frames)
{
    static std::vector<image> all;
    frames = cycle;
    if (!all.empty())
        return all;
    memdev::reset();
    setmode(0x13);
    trail t;
    trailinit(t);
    for (int k = 0; k < cycle + trailfirst; ++k)
        trailstep(t);
    static pixscreen s;
    pixsetup(s, pixkitty, 113, 42, 9, 18, false);
    std::string out;
    pixframe(s, memdev::memory(), memdev::changes(), out);
    for (int k = 0; k < cycle; ++k) {
        trailstep(t);
        wtsync();
        out.clear();
        pixframe(s, memdev::memory(), memdev::changes(), out);
        std::string keys, payload;
        for (std::size_t at = 0; (at = out.find("\033_G", at)) != std::string::npos;) {
            std::size_t end = out.find("\033\\", at), semi = out.find(';', at);
            if (semi > end) {  // a delete: no payload
                at = end;
                continue;
            }
            std::string head = out.substr(at + 3, semi - at - 3);
            if (head.rfind("m=", 0) != 0)
                keys = head, payload.clear();
            payload.append(out, semi + 1, end - semi - 1);
            at = end;
            if (head.find("m=1") != std::string::npos)
                continue;
            image i{int(keyof(keys, "s=")), int(keyof(keys, "v=")), keyof(keys, "f=") == 24 ? 3 : 4, {}};
            std::string z = unbase64(payload);
            i.raw.resize(std::size_t(i.w) * i.h * i.per);
            uLongf n = i.raw.size();
            if (uncompress(reinterpret_cast<Bytef*>(i.raw.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                           z.size()) != Z_OK || n != i.raw.size())
                std::abort();
            all.push_back(std::move(i));
        }
    }
    return all;
}

// range(0): -1 our deflate, else libdeflate's level. Time and bytes a frame
// for the cycle's images.
void deflaters(benchmark::State& state)
{
    long frames;
    const std::vector<image>& images = cycleimages(frames);
    int level = static_cast<int>(state.range(0));
    libdeflate_compressor* c = level >= 0 ? libdeflate_alloc_compressor(level) : nullptr;
    zipwork z;
    std::string ours;
    std::vector<char> theirs;
    double bytes = 0;
    for (auto _ : state) {
        double start = cpunow();
        for (const image& i : images)
            if (c) {
                std::size_t most = libdeflate_zlib_compress_bound(c, i.raw.size());
                if (theirs.size() < most)
                    theirs.resize(most);
                bytes += double(libdeflate_zlib_compress(c, i.raw.data(), i.raw.size(), theirs.data(), most));
            } else {
                ours.clear();
                pixdeflate(z, reinterpret_cast<const std::uint8_t*>(i.raw.data()), i.w, i.h, i.per, ours);
                bytes += double(ours.size());
            }
        state.SetIterationTime((cpunow() - start) / double(frames));
    }
    if (c)
        libdeflate_free_compressor(c);
    state.counters["bytes/frame"] = benchmark::Counter(bytes / double(frames), benchmark::Counter::kAvgIterations);
    state.counters["images/frame"] = double(images.size()) / double(frames);
}
BENCHMARK(deflaters)
    ->ArgName("level")
    ->DenseRange(-1, 12)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
BENCHMARK_MAIN();
