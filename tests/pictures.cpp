#include "tests/pictures.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace {

void chunk(std::string& png, const char* type, const std::string& data)
{
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            png += static_cast<char>(v >> s);
    };
    be32(static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit RGB PNG of `pixels`, written with zlib (no other library needed).
void writepng(const std::string& path, const std::vector<std::uint32_t>& pixels, int w, int h)
{
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < w; ++x) {
            std::uint32_t c = pixels[std::size_t(y) * w + x];
            raw += static_cast<char>(c >> 16);
            raw += static_cast<char>(c >> 8);
            raw += static_cast<char>(c);
        }
    }
    uLongf n = compressBound(raw.size());
    std::string packed(n, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(n);
    std::string header;
    for (std::uint32_t v : {std::uint32_t(w), std::uint32_t(h)})
        for (int s = 24; s >= 0; s -= 8)
            header += static_cast<char>(v >> s);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

}  // namespace

std::string comparepictures(const std::vector<std::uint32_t>& actual, const std::vector<std::uint32_t>& expected,
                            int w, int h, const std::string& name)
{
    std::size_t n = std::size_t(w) * h;
    if (actual == expected)
        return "";
    if (actual.size() != n || expected.size() != n)
        return "pictures of " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
               " pixels, not " + std::to_string(w) + " x " + std::to_string(h);
    std::vector<std::uint32_t> diff(n);
    long count = 0;
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i) {
        bool same = actual[i] == expected[i];
        diff[i] = same ? (expected[i] >> 2) & 0x3f3f3f : 0xffffff;
        if (!same && !count++)
            first = i;
    }
    std::string base = (std::filesystem::current_path() / name).string();
    writepng(base + "-actual.png", actual, w, h);
    writepng(base + "-expected.png", expected, w, h);
    writepng(base + "-diff.png", diff, w, h);
    return std::to_string(count) + " pixels differ, the first at " + std::to_string(first % w) + "," +
           std::to_string(first / w) + " (" + std::to_string(actual[first]) + " against " +
           std::to_string(expected[first]) + "); wrote " + base + "-{actual,expected,diff}.png";
}
