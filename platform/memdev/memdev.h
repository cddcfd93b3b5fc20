// The in-memory device: no output, a virtual clock that jumps to each deadline,
// and a scripted keyboard. Tests and the capture tool link it instead of a screen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device.h"

namespace memdev {

// A fresh machine: text mode, video memory cleared, clock at 0, no keys, no log.
void reset();

// The codes arrive before retrace `frame` (1 is the first frame of the
// animation); frame 0 is type-ahead, waiting before the program starts.
// Graphics-frame keys are held back until the screen is in mode 13h.
void script(long frame, const std::string& codes);

// Retraces shown since reset.
long frames();

// Virtual time in nanoseconds since reset, and a way to let time pass, as a
// program busy for `ns` would see it.
std::int64_t now();
void advance(std::int64_t ns);

// What happened, in order: "wait@N" (a getch waiting, with N bytes written to
// standard output by then, when it is a file),
// "mode13", "mode03", "show".
const std::string& log();

// The video memory, for reading after a frame (or setting up a scene).
std::uint8_t* memory();

// The video memory as the last retrace's scanout showed it, and the changes
// since the scanout before, as handed to the device.
const std::uint8_t* scanned();
const damage& changes();

// Codes still waiting in the key queue, oldest first, without consuming them.
std::string waiting();

}  // namespace memdev
