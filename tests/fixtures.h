// What the unit tests set up alike: objects of a test's own, and the figure
// on a fresh in-memory device.

#pragma once

#include <memory>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"

// A zeroed object of one test's own: too large for the stack, and never one
// that another test left behind.
template <class T>
std::unique_ptr<T> zeroed()
{
    return std::make_unique<T>();
}

// The in-memory device fresh, in mode 13h, and the trail at its start.
inline std::unique_ptr<trail> startfigure()
{
    memdev::reset();
    setmode(0x13);
    auto t = zeroed<trail>();
    trailinit(*t);
    return t;
}
