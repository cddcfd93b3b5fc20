// A picture comparison that fails says what it saw: the actual picture, the
// expected one and their difference (white where they differ, the expected
// picture dimmed elsewhere) as PNGs in the folder the test runs in (the build
// folder), named in the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "" when `actual` equals `expected` (w x h, 0xRRGGBB, row by row); else the
// first pixel that differs, how many do, and the three files written as
// NAME-actual.png, NAME-expected.png and NAME-diff.png.
std::string comparepictures(const std::vector<std::uint32_t>& actual, const std::vector<std::uint32_t>& expected,
                            int w, int h, const std::string& name);
