// A terminal's input read into key presses: its bytes, escape sequences
// (VT, xterm, rxvt, the Linux console, CSI u) and UTF-8, as the PC keys they
// stand for.
#pragma once

#include <cstdint>

#include "platform/pckeys.h"

// The longest escape sequence the terminal's input is read in, keys
// (termcodes, the keyboard's reader) and answers (pixparse) alike: longer
// than any a key or an answer takes; one that runs on is broken off there.
constexpr int inputlongest = 256;

// The key whose bytes start `bytes` (n of them). Returns how many bytes it
// takes, with its codes in out[0 ... *count); 0 when the bytes may be the start
// of a longer key and `complete` is false (more may be on the way). With
// `complete`, what is there is taken as it stands (a lone ESC is Escape). An
// escape sequence that no PC key gives is taken whole, with no codes.
int termcodes(const unsigned char* bytes, int n, bool complete, std::uint8_t out[2], int* count);
