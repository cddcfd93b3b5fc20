// Writes the bytes of the four wave tables as the trail builds them (the
// entries a run fills), as lines of hex digits. Built natively and for the
// browser, so that the two can be compared bit for bit.

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "figure/trail.h"

namespace {

void hex(const float* table)
{
    auto bytes = reinterpret_cast<const std::uint8_t*>(table);
    for (std::size_t i = 0; i < 639 * sizeof(float); ++i)
        std::printf("%02x%s", bytes[i], i % 64 == 63 ? "\n" : "");
    std::printf("\n");
}

}  // namespace

int main()
{
    trail t;
    trailinit(t);
    for (const float* table : {t.sin1, t.sin2, t.sin3, t.sin4})
        hex(table);
    return 0;
}
