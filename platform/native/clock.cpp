// The native devices' clock: the monotonic clock, which the retrace schedule
// and every deadline are on.

#include "platform/native/clock.h"

#include "platform/device.h"

std::int64_t devnow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

timespec timeleft(std::int64_t deadline)
{
    std::int64_t left = deadline - devnow();
    if (left <= 0)
        return {};
    return {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
}
