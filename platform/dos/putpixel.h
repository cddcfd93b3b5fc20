// putpixel for the DOS build, inline so that the line loop stores straight
// into the video memory: FS holds A000h (the start-up sets it, wtsync sets it
// again each frame). Included ahead of every DOS source (-include in
// scripts/dos.sh), so that each sees the same inline definition.
#pragma once

#include <cstdint>

#include "platform/services.h"

inline void putpixel(std::int16_t x, std::int16_t y, std::uint8_t krasa)
{
    if (static_cast<std::uint16_t>(x) >= 320 || static_cast<std::uint16_t>(y) >= 200)
        return;
    // A 16-bit offset and 16-bit addressing, which takes BX, SI, DI or BP only.
    std::uint16_t at = y * 320 + x;
    asm volatile("movb %1, %%fs:(%0)" : : "b"(at), "q"(krasa));
}
