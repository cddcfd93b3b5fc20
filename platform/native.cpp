// Placeholder native device: keys from standard input, no picture yet.

#include <poll.h>
#include <unistd.h>

#include <ctime>

#include "platform/device.h"
#include "platform/vga.h"

std::int64_t devnow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

bool devpump(std::int64_t deadline)
{
    int timeout = 0;
    if (deadline == forever)
        timeout = -1;
    else if (deadline != nowait)
        timeout = static_cast<int>((deadline - devnow() + 999'999) / 1'000'000);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeout > 0 || timeout == -1 ? timeout : 0) > 0) {
        unsigned char c;
        if (read(STDIN_FILENO, &c, 1) != 1)
            return false;
        vga::keypush(c);
    }
    return true;
}

void devopen() {}
void devclose() {}
void devshow(const std::uint8_t*) {}
