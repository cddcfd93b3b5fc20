// The PC keyboard's codes, as getch delivers them (a character, or 0 and then a
// scan code), from whatever reports a key: the browser's DOM events, SDL's key
// events, or a terminal's bytes. One table for all of them: the enhanced
// keyboard BIOS's codes, Alt counting before Ctrl and Ctrl before Shift.
#pragma once

#include <cstdint>
#include <string_view>

// A key press described as the DOM describes one: `key` is the named key
// ("ArrowUp", "F2", "Enter", "Escape", "Shift", ...) or the character typed, in
// UTF-8; `code` the physical key ("KeyX", "Digit1", "Numpad7"; may be empty).
struct keypress {
    std::string_view key, code;
    bool shift = false, ctrl = false, alt = false, meta = false;
};

// The codes a PC keyboard gives for `k`: 0 codes (modifiers and locks alone, keys
// a PC has not, anything with Meta), 1 (a character in code page 437, '?' for
// one it lacks) or 2 (0 and the scan code). With Ctrl or Alt a letter counts
// by what it types, other keys by `code` (by their character where it is empty).
int pccodes(const keypress& k, std::uint8_t out[2]);

// A terminal's input: the key whose bytes start `bytes` (n of them). Returns how
// many bytes it takes, with its codes in out[0 ... *count); 0 when the bytes may
// be the start of a longer key and `complete` is false (more may be on the way).
// With `complete`, what is there is taken as it stands (a lone ESC is Escape).
// An escape sequence that no PC key gives is taken whole, with no codes.
int termcodes(const unsigned char* bytes, int n, bool complete, std::uint8_t out[2], int* count);
