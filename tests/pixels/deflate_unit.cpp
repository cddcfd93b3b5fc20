// The kitty encoder's deflate: each picture comes back byte for byte through
// zlib's inflate (which checks the Adler-32 too), whatever its shape, at the
// encoder's edges and at random, and the figure's own pictures come out about
// as small as zlib's best level makes them. ./test.sh runs these on a build
// without SSE2 too (WOBBLE_NO_SSE2), so that both paths are checked.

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

// Pictures made to reach the encoder's edges: matches that end at or just
// past the longest deflate has, the row above at the window's edge and one
// past it, checksum sums at their largest and bytes that alternate between
// zeros and ones in the steps the checksum takes, and noise.
struct edge {
    const char* what;
    int w, h, per;
    void (*fill)(std::vector<std::uint8_t>&, std::mt19937&);
};

class DeflateEdges : public testing::TestWithParam<edge> {};

TEST_P(DeflateEdges, InflatesToThePicture)
{
    const edge& e = GetParam();
    std::mt19937 random(11);
    std::vector<std::uint8_t> b(std::size_t(e.w) * e.h * e.per);
    e.fill(b, random);
    zipwork z;
    std::string out;
    pixdeflate(z, b.data(), e.w, e.h, e.per, out);
    EXPECT_EQ(inflated(out, b.size()), std::string(b.begin(), b.end()));
}

// Runs of one pixel whose lengths are 257 ... 260 and 3 ... 5 bytes, broken
// by a pixel of another colour.
void runsatthelongest(std::vector<std::uint8_t>& b, std::mt19937& random)
{
    constexpr int lengths[] = {257, 258, 259, 260, 516, 517, 3, 4, 5};
    for (std::size_t at = 0, k = 0; at < b.size(); ++k) {
        std::uint8_t v = static_cast<std::uint8_t>(random());
        for (int n = lengths[k % std::size(lengths)] + 1; n > 0 && at < b.size(); --n)
            b[at++] = v;
    }
}

void ones(std::vector<std::uint8_t>& b, std::mt19937&) { std::fill(b.begin(), b.end(), 0xff); }

void zerosandones(std::vector<std::uint8_t>& b, std::mt19937& random)
{
    for (std::size_t at = 0; at < b.size(); at += 32)
        std::fill_n(b.begin() + at, std::min<std::size_t>(32, b.size() - at), random() % 2 ? 0xff : 0);
}

void noise(std::vector<std::uint8_t>& b, std::mt19937& random)
{
    for (std::uint8_t& v : b)
        v = static_cast<std::uint8_t>(random());
}

// Three rows of few values, each mostly the row above again: found by its
// distance, in reach or not.
void rowsabove(std::vector<std::uint8_t>& b, std::mt19937& random)
{
    std::size_t pitch = b.size() / 3;
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i >= pitch && random() % 64 ? b[i - pitch] : random() % 4);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, DeflateEdges,
    testing::Values(edge{"RunsAtTheLongestMatch", 4000, 2, 1, runsatthelongest},
                    edge{"RunsAtTheLongestMatchRgba", 997, 3, 4, runsatthelongest},
                    edge{"RowAboveAtTheWindowsEdge", 8192, 3, 4, rowsabove},
                    edge{"RowAboveJustBeyondTheWindow", 8193, 3, 4, rowsabove},
                    edge{"RowAboveNearTheWindowsEdgeRgb", 10922, 3, 3, rowsabove},
                    edge{"RowAboveJustBeyondTheWindowRgb", 10923, 3, 3, rowsabove},
                    edge{"OnesBeforeTheChecksumReduces", 5552, 1, 1, ones},
                    edge{"OnesJustPastIt", 5553, 1, 1, ones},
                    edge{"OnesOverManyReductions", 1001, 999, 3, ones},
                    edge{"ZerosAndOnesInSteps", 777, 77, 4, zerosandones},
                    edge{"Noise", 301, 97, 4, noise},
                    edge{"NoiseRgb", 97, 301, 3, noise}),
    [](const testing::TestParamInfo<edge>& i) { return std::string(i.param.what); });

// Pictures of random sizes, bytes a pixel and kinds, a few hundred of them:
// what no table above thought of.
TEST(Deflate, RandomPicturesInflate)
{
    std::mt19937 random(2024);
    zipwork z;  // kept from picture to picture, as kitty's is
    for (int n = 0; n < 400; ++n) {
        int w = 1 + random() % 200, h = 1 + random() % 40, per = 1 + random() % 4;
        std::vector<std::uint8_t> b(std::size_t(w) * h * per);
        int kind = random() % 4, colours = 1 + random() % 6;
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = kind == 0 ? static_cast<std::uint8_t>(random())                               // noise
                 : kind == 1 ? static_cast<std::uint8_t>(random() % colours * 51)                 // few values
                 : kind == 2 && i >= std::size_t(per) && random() % 8 ? b[i - per]                // runs of a pixel
                 : i >= std::size_t(w) * per && random() % 8 ? b[i - std::size_t(w) * per]        // the row above
                             : static_cast<std::uint8_t>(random() % colours);
        std::string out;
        pixdeflate(z, b.data(), w, h, per, out);
        ASSERT_EQ(inflated(out, b.size()), std::string(b.begin(), b.end()))
            << "picture " << n << ": " << w << " x " << h << " x " << per << ", kind " << kind;
    }
}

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
