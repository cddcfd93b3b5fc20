// The kitty encoder's deflate: each picture comes back byte for byte through
// zlib's inflate (which checks the Adler-32 too), whatever its shape, and the
// figure's own pictures come out about as small as zlib's best level makes
// them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/native/terminal/deflate.h"
#include "platform/scale.h"
#include "platform/vga.h"

namespace {

std::string inflated(const std::string& z, std::size_t size)
{
    std::string out(size + 16, '\0');
    uLongf n = out.size();
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                        static_cast<uLong>(z.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(n);
    return out;
}

struct shape {
    const char* what;
    int w, h, per;
    int colours;  // 0: a literal of every byte value, skewed (deep Huffman trees)
    bool rows;    // rows repeated from the row above, shifted by a pixel
    int runs = 1; // pixels in a run of one colour, at most
};

class Deflate : public testing::TestWithParam<shape> {};

TEST_P(Deflate, InflatesToThePicture)
{
    const shape& s = GetParam();
    std::mt19937 random(7);
    std::vector<std::uint8_t> b(std::size_t(s.w) * s.h * s.per);
    if (s.colours == 0) {
        // Byte value v about 1.5^v times: a tree deeper than deflate allows.
        std::size_t at = 0;
        for (int v = 0; v < 256 && at < b.size(); ++v)
            for (double k = 0; k < std::min(1e9, std::pow(1.5, v % 28)) && at < b.size(); ++k)
                b[at++] = static_cast<std::uint8_t>(v);
        std::shuffle(b.begin(), b.end(), random);
    } else {
        for (std::size_t i = 0; i < b.size();) {
            int c = random() % (3 * s.colours) < std::size_t(2 * s.colours) ? 0 : random() % s.colours;
            for (int n = 1 + random() % s.runs; n > 0 && i < b.size(); --n, i += s.per)
                for (int k = 0; k < s.per; ++k)
                    b[i + k] = static_cast<std::uint8_t>(c * (k + 1) * 37);
        }
        if (s.rows)
            for (int y = 1; y < s.h; ++y)
                if (random() % 4)
                    std::copy_n(b.begin() + std::ptrdiff_t(y - 1) * s.w * s.per + (y % 3 ? s.per : 0),
                                std::size_t(s.w - 1) * s.per, b.begin() + std::ptrdiff_t(y) * s.w * s.per);
    }
    zipwork z;
    std::string out = "kept";
    pixdeflate(z, b.data(), s.w, s.h, s.per, out);
    ASSERT_EQ(out.substr(0, 4), "kept");
    EXPECT_EQ(inflated(out.substr(4), b.size()), std::string(b.begin(), b.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Deflate,
    testing::Values(shape{"NoPixels", 0, 0, 4, 3, false}, shape{"OnePixel", 1, 1, 4, 3, false},
                    shape{"OneRgbPixel", 1, 1, 3, 3, false},
                    shape{"AColumn", 1, 300, 4, 2, true}, shape{"OneLongRun", 5000, 1, 4, 1, false},
                    // One distance only, and it has code 0: its tree's sibling comes after it.
                    shape{"OneLongGreyRun", 5000, 1, 1, 1, false},
                    shape{"FewColoursRgba", 97, 61, 4, 4, true}, shape{"FewColoursRgb", 128, 128, 3, 4, true},
                    shape{"ManyColours", 64, 64, 4, 300, false},
                    // Matches from the row above longer than a symbol, broken
                    // by runs of the pixel before and by literals.
                    shape{"LongRunsInRows", 300, 60, 4, 3, true, 150},
                    shape{"RowsBeyondTheWindow", 9000, 3, 4, 4, true},  // the row above is out of reach
                    shape{"RowsOverFourMegabytes", 1100000, 3, 4, 2, true},  // checksum sums reduced in a row
                    shape{"EveryByteSkewed", 300, 200, 3, 0, false}),
    [](const testing::TestParamInfo<shape>& i) { return std::string(i.param.what); });

// The figure's kind of picture, in tiles as kitty is sent them: lines on
// black, sharp-enlarged, transparent where black. This encoder looks for
// matches only nearby, so far fewer than zlib, but chooses among them by
// what they cost: within a tenth of zlib's best level.
TEST(Deflate, EnlargedLinesNearZlibsBest)
{
    std::vector<std::uint8_t> memory(std::size_t(vga::width) * vga::height, 0);
    for (int k = 0; k < 8; ++k)
        for (int x = 0; x < 300; ++x)
            memory[std::size_t((20 + 20 * k + x / (k + 1)) % vga::height) * vga::width + 10 + x] = 1;
    int w = 1008, h = 756, tile = 128;
    axis ax, ay;
    sharpaxis(ax, vga::width, w);
    sharpaxis(ay, vga::height, h);
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    sharpdraw(memory.data(), vga::palette.data(), ax, ay, 0, w - 1, 0, h - 1, px.data(), w);
    std::size_t ours = 0, best = 0;
    zipwork z;
    for (int ty = 0; ty < h; ty += tile)
        for (int tx = 0; tx < w; tx += tile) {
            int tw = std::min(tile, w - tx), th = std::min(tile, h - ty);
            std::vector<std::uint8_t> b;
            for (int y = ty; y < ty + th; ++y)
                for (int x = tx; x < tx + tw; ++x) {
                    std::uint32_t c = px[std::size_t(y) * w + x];
                    b.insert(b.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c ? 255 : 0)});
                }
            std::string out;
            pixdeflate(z, b.data(), tw, th, 4, out);
            ASSERT_EQ(inflated(out, b.size()), std::string(b.begin(), b.end()));
            std::vector<Bytef> zb(compressBound(static_cast<uLong>(b.size())));
            uLongf n = zb.size();
            ASSERT_EQ(compress2(zb.data(), &n, b.data(), static_cast<uLong>(b.size()), 9), Z_OK);
            ours += out.size(), best += n;
        }
    EXPECT_LE(ours, best * 11 / 10) << "zlib -9: " << best;
}

}  // namespace
