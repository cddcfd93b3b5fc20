// bare_loop BYTES: the least a terminal demo can cost: sleeps to the same
// 70.086 Hz deadlines as the retrace schedule and writes BYTES bytes a frame
// (cursor moves and spaces, harmless to any terminal). A yardstick for
// bench/term_compare.sh, not part of the product.

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/vga.h"

int main(int argc, char** argv)
{
    long bytes = argc > 1 ? std::atol(argv[1]) : 500;
    std::string frame;
    while (static_cast<long>(frame.size()) + 4 <= bytes)
        frame += "\033[H ";
    frame.resize(static_cast<std::size_t>(bytes), ' ');
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::int64_t origin = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
    for (std::int64_t k = 1;; ++k) {
        std::int64_t t = origin + vga::ticktime(k);
        ts = {static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        [[maybe_unused]] auto n = write(STDOUT_FILENO, frame.data(), frame.size());
    }
}
