// Pictures deflated for kitty (a zlib stream, one deflate block). An enlarged
// picture repeats itself in few ways, so matches are sought only there: the
// pixel before and the row above (from any byte: a match may begin and end
// inside a pixel). That finds about what zlib's level 9 finds, in less time
// than its level 3: libdeflate, at its fastest level that compresses, takes
// over three times as long on kitty's images (pixbench). No I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a stream is built in, kept from stream to stream.
struct zipwork {
    std::vector<std::uint32_t> syms;  // a literal byte, or length << 16 | distance
};

// Appends to `out` the zlib stream of the `w` x `h` pixels of `per` bytes at
// `b` (row by row). Huffman codes of the block's own or deflate's fixed
// ones, whichever is shorter.
void pixdeflate(zipwork& z, const std::uint8_t* b, int w, int h, int per, std::string& out);
