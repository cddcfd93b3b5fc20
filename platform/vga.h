// The emulated VGA and keyboard shared by every device: video memory, default
// palette, retrace schedule and key queue. The devices build on it; tools,
// tests and benchmarks read its sizes, palette and schedule. The figure sees
// only platform/services.h.
#pragma once

#include <array>
#include <cstdint>

#include "platform/device.h"

namespace vga {

constexpr int width = 320;
constexpr int height = 200;
constexpr int size = width * height;

// Retrace period: 800 x 449 dots of the 25.175 MHz clock, in nanoseconds the
// exact fraction 14368000000 / 1007 (about 14.268 ms, 70.086 Hz).
constexpr std::int64_t ticknum = 14'368'000'000;
constexpr std::int64_t tickden = 1'007;

// Time of tick k after the origin, in nanoseconds rounded down; exact for
// centuries, so a schedule built on it never drifts.
constexpr std::int64_t ticktime(std::int64_t k)
{
    return k / tickden * ticknum + k % tickden * ticknum / tickden;
}

// The first tick strictly after `now`, both relative to the origin.
constexpr std::int64_t nexttick(std::int64_t now)
{
    if (now < 0)
        return 0;
    std::int64_t k = now / ticknum * tickden + now % ticknum * tickden / ticknum;
    while (ticktime(k) <= now)
        ++k;
    return ticktime(k);
}

// The 256-colour default palette of mode 13h as 0xRRGGBB, the 6-bit DAC
// values widened to 8 bits (index 1 is 0x0000AA).
extern const std::array<std::uint32_t, 256> palette;

// The 64,000 bytes of video memory, row-major.
std::uint8_t* memory();

// Forgets the changes recorded since the last scanout (after a device has
// shown them, or repainted the whole screen).
void forget();

// For a device that holds a scanout back: `d` made to hold no changes at all
// (cleardamage), and the changes of `more` added to those of `d` (merge).
void cleardamage(damage& d);
void merge(damage& d, const damage& more);

// The mode last set: 0x03 at start, 0x13 while the graphics screen is up.
int mode();

// Key queue: a device pushes the character codes it reads; getch and kbhit
// take from here. Codes beyond the queue's capacity are dropped.
void keypush(std::uint8_t code);

// A device whose keystrokes wait in a buffer of its own (a terminal's input)
// reports one seen there without reading it; getch then reads it through
// devkey, and until then it stays where it is, for whoever reads next.
void keyseen();

// A code in the queue, or a keystroke seen waiting in the device.
bool keywaiting();

// Codes in the queue, not yet taken by getch.
int keyqueued();

// Codes getch has taken since the start: a device that pushed codes knows they
// are all taken once this reaches keytaken() + keyqueued() as it was after them.
std::int64_t keytaken();

}  // namespace vga
