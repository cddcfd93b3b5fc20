// The emulated hardware common to every device, and the services built on it.

#include "platform/vga.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/device.h"
#include "platform/services.h"

namespace vga {
namespace {

// The default DAC table of mode 13h in 6-bit values: the 16 EGA colours, 16 greys,
// then 24 hues at three saturations for each of three intensities, then black.
constexpr std::uint8_t ega[16][3] = {
    {0, 0, 0},       {0, 0, 42},      {0, 42, 0},      {0, 42, 42},
    {42, 0, 0},      {42, 0, 42},     {42, 21, 0},     {42, 42, 42},
    {21, 21, 21},    {21, 21, 63},    {21, 63, 21},    {21, 63, 63},
    {63, 21, 21},    {63, 21, 63},    {63, 63, 21},    {63, 63, 63},
};
constexpr std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
// Per intensity and saturation: the five levels a hue ramp runs through.
constexpr std::uint8_t ramps[3][3][5] = {
    {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
    {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
    {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}},
};

constexpr std::uint32_t rgb(int r, int g, int b)
{
    auto widen = [](int v) { return static_cast<std::uint32_t>((v * 255 + 31) / 63); };
    return widen(r) << 16 | widen(g) << 8 | widen(b);
}

// The 24 hues run blue, magenta, red, yellow, green, cyan and back: each of the
// three channels follows the same trapezoid (4 up, 8 high, 4 down, 8 low) at its
// own phase (green 8 hues behind red, blue 16); `lv` holds the ramp's levels.
constexpr std::uint32_t hue(int h, const std::uint8_t* lv)
{
    auto channel = [lv](int p) {
        p = (p % 24 + 24) % 24;
        if (p < 4) return lv[p];
        if (p < 12) return lv[4];
        if (p < 16) return lv[16 - p];
        return lv[0];
    };
    return rgb(channel(h), channel(h - 8), channel(h - 16));
}

constexpr std::array<std::uint32_t, 256> makepalette()
{
    std::array<std::uint32_t, 256> t{};
    for (int i = 0; i < 16; ++i)
        t[i] = rgb(ega[i][0], ega[i][1], ega[i][2]);
    for (int i = 0; i < 16; ++i)
        t[16 + i] = rgb(greys[i], greys[i], greys[i]);
    for (int n = 0; n < 9; ++n)
        for (int h = 0; h < 24; ++h)
            t[32 + n * 24 + h] = hue(h, ramps[n / 3][n % 3]);
    return t;
}

std::uint8_t vram[size];
damage changed;  // since the last scanout
int current = 0x03;
std::int64_t origin;  // devnow() at the switch to graphics: tick 0

// Keystrokes waiting, oldest first; a PC's BIOS buffer holds 15, we keep more.
std::uint8_t keys[256];
int keyhead, keycount;
std::int64_t taken;
bool seen;  // a keystroke waits unread in the device

}  // namespace

const std::array<std::uint32_t, 256> palette = makepalette();

std::uint8_t* memory() { return vram; }
int mode() { return current; }

void keypush(std::uint8_t code)
{
    if (keycount == sizeof keys)
        return;
    keys[(keyhead + keycount++) % sizeof keys] = code;
}

void keyseen() { seen = true; }

void cleardamage(damage& d)
{
    for (int y = 0; y < height; ++y)
        d.lo[y] = width, d.hi[y] = 0;
    d.top = height;
    d.bottom = 0;
}

void merge(damage& d, const damage& more)
{
    for (int y = more.top; y < more.bottom; ++y)
        if (more.lo[y] < more.hi[y]) {
            d.lo[y] = std::min(d.lo[y], more.lo[y]);
            d.hi[y] = std::max(d.hi[y], more.hi[y]);
        }
    if (more.top < more.bottom) {
        d.top = std::min(d.top, more.top);
        d.bottom = std::max(d.bottom, more.bottom);
    }
}

void forget() { cleardamage(changed); }

bool keywaiting() { return keycount > 0 || seen; }

int keyqueued() { return keycount; }

std::int64_t keytaken() { return taken; }

static int keypop()
{
    std::uint8_t code = keys[keyhead];
    keyhead = (keyhead + 1) % sizeof keys;
    --keycount;
    ++taken;
    return code;
}

}  // namespace vga

void setmode(std::int16_t mode)
{
    std::fflush(stdout);
    if (mode == 0x13) {
        std::memset(vga::vram, 0, sizeof vga::vram);
        vga::forget();
        vga::current = 0x13;
        devopen();
        vga::origin = devnow();
    } else if (mode == 0x03) {
        vga::current = 0x03;
        devclose();
    }
}

void putpixel(std::int16_t x, std::int16_t y, std::uint8_t krasa)
{
    if (x < 0 || x >= vga::width || y < 0 || y >= vga::height)
        return;
    std::uint8_t& p = vga::vram[y * vga::width + x];
    if (p == krasa)
        return;
    p = krasa;
    damage& d = vga::changed;
    if (x < d.lo[y])
        d.lo[y] = x;
    if (x >= d.hi[y])
        d.hi[y] = static_cast<std::int16_t>(x + 1);
    if (y < d.top)
        d.top = y;
    if (y >= d.bottom)
        d.bottom = y + 1;
}

void wtsync()
{
    std::int64_t deadline = vga::origin + vga::nexttick(devnow() - vga::origin);
    while (devnow() < deadline)
        devwait(deadline);
    devshow(vga::vram, vga::changed);
    vga::forget();
}

int getch()
{
    std::fflush(stdout);
    vga::seen = false;
    while (vga::keycount == 0)
        if (!devkey())
            return 0;
    return vga::keypop();
}

int kbhit()
{
    if (!vga::keywaiting())
        devwait(devnow());
    return vga::keywaiting();
}
