// The terminal escapes every screen writes (cells, kitty graphics, sixel): numbers in
// decimal, the cursor's place, and the brackets of synchronized output. Inline
// and constexpr, so that tables of escapes can be made while compiling.
#pragma once

#include <array>
#include <cstddef>
#include <string>

// Appends the decimal digits of `v` (at least 0) to a std::string, or to
// anything else that takes chars by +=.
template <class Out>
constexpr void decimal(Out& out, long v)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    while (n > 0)
        out += digits[--n];
}

// How many digits decimal() writes for `v` (at least 0).
constexpr int digits(long v)
{
    int n = 1;
    for (; v >= 10000; v /= 10000)
        n += 4;
    return n + (v >= 10) + (v >= 100) + (v >= 1000);
}

// Appends `ESC[row;colH`, the cursor to 0-based cell `col`, `row`; cursorbytes
// counts its bytes.
template <class Out>
inline void cursorto(Out& out, int col, int row)
{
    out += "\033[";
    decimal(out, long(row) + 1);
    out += ';';
    decimal(out, long(col) + 1);
    out += 'H';
}
constexpr int cursorbytes(int col, int row) { return 4 + digits(long(row) + 1) + digits(long(col) + 1); }

// A frame between these is shown at once, when the terminal has all of it
// (terminals without synchronized output ignore both).
constexpr char syncbegin[] = "\033[?2026h", syncend[] = "\033[?2026l";
constexpr std::size_t syncbytes = sizeof syncbegin - 1;

// Escapes `a` then `b` as one constant string, while compiling.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> joined(const char (&a)[A], const char (&b)[B])
{
    std::array<char, A + B - 1> out{};
    for (std::size_t i = 0; i + 1 < A; ++i)
        out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i)
        out[A - 1 + i] = b[i];
    return out;
}
