// The window's painter on the figure's own frames: after each frame drawn from
// its damage, the image is the whole picture drawn afresh, and the rectangles
// returned hold every pixel that changed. Sizes that enlarge, that reduce, and
// whose rows do not all have a row that reads their source row alone; pixels
// of 4, 2 and 1 bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/native/window/paint.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

TEST(Paint, FramesFromDamageAreThePictureDrawnAfresh)
{
    std::uint32_t cube[64];
    for (int c = 0; c < 64; ++c)
        cube[c] = static_cast<std::uint32_t>(63 - c);
    struct { int w, h, bytes; std::uint32_t r, g, b; bool mapped; } cases[] = {
        {1024, 768, 4, 0xff0000, 0xff00, 0xff, false},  // the image the scaler draws into
        {1000, 399, 4, 0xff0000, 0xff00, 0xff, false},  // rows of two source rows only
        {200, 150, 4, 0xff0000, 0xff00, 0xff, false},   // smaller than the screen
        {800, 600, 2, 0xf800, 0x7e0, 0x1f, false},      // 16-bit pixels, converted
        {640, 480, 4, 0xff, 0xff00, 0xff0000, false},   // channels the other way round
        {640, 480, 1, 0, 0, 0, true},                   // a colour map
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.bytes) + " bytes");
        if (c.mapped)
            paintmapped(cube);
        else
            paintformat(c.bytes, c.r, c.g, c.b);
        fit at = paintlayout(c.w, c.h);
        long pitch = static_cast<long>(at.w) * c.bytes + 8;
        std::vector<std::uint8_t> image(static_cast<std::size_t>(pitch) * at.h, 0xee), want(image.size());
        std::vector<std::uint32_t> fresh(static_cast<std::size_t>(at.w) * at.h);
        axis ax, ay;
        sharpaxis(ax, vga::width, at.w);
        sharpaxis(ay, vga::height, at.h);
        painttarget(image.data(), pitch);
        memdev::reset();
        setmode(0x13);
        static trail t;
        trailinit(t);
        paint(memdev::scanned(), true);
        for (int f = 1; f <= 60; ++f) {
            std::vector<std::uint8_t> before = image;
            trailstep(t);
            paintpending(memdev::changes());
            const std::vector<rect>& sent = paint(memdev::scanned(), false);
            sharpdraw(memdev::scanned(), vga::palette.data(), ax, ay, 0, at.w - 1, 0, at.h - 1, fresh.data(), at.w);
            for (int j = 0; j < at.h; ++j)
                for (int i = 0; i < at.w; ++i) {
                    std::uint32_t p = paintpixel(fresh[static_cast<std::size_t>(j) * at.w + i]);
                    std::memcpy(&want[static_cast<std::size_t>(j * pitch + i * c.bytes)], &p, c.bytes);
                }
            for (int j = 0; j < at.h; ++j) {
                const std::uint8_t* got = &image[static_cast<std::size_t>(j * pitch)];
                const std::uint8_t* was = &before[static_cast<std::size_t>(j * pitch)];
                ASSERT_EQ(std::memcmp(got, &want[static_cast<std::size_t>(j * pitch)], at.w * c.bytes), 0)
                    << "frame " << f << ", row " << j;
                for (int i = 0; i < at.w; ++i) {
                    if (std::memcmp(got + i * c.bytes, was + i * c.bytes, c.bytes) == 0)
                        continue;
                    bool covered = false;
                    for (const rect& r : sent)
                        covered |= r.x0 <= i && i <= r.x1 && r.y0 <= j && j <= r.y1;
                    ASSERT_TRUE(covered) << "frame " << f << ": changed at " << i << "," << j << " and not sent";
                }
            }
        }
    }
}

}  // namespace
