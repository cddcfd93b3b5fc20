// The native devices' clock: the monotonic clock, which the retrace schedule
// and every deadline are on.

#include <ctime>

#include "platform/device.h"

std::int64_t devnow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}
