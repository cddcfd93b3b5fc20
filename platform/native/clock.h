// The native devices' waits on the monotonic clock (devnow, device.h).
#pragma once

#include <cstdint>
#include <ctime>

// The time from now until `deadline` (devnow's clock) as ppoll takes it; zero
// once the deadline has passed.
timespec timeleft(std::int64_t deadline);
