// The PC keyboard's codes, as getch delivers them (a character, or 0 and then a
// scan code), from whatever reports a key: the browser's DOM events, SDL's key
// events (by USB usage), or a terminal's bytes (read into key presses by
// termkeys.h). One table for all of them: the enhanced keyboard BIOS's codes,
// Alt counting before Ctrl and Ctrl before Shift.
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

// A key by its USB HID usage (the keyboard page; SDL's scancodes are these
// numbers): the DOM's code for it ("KeyA", "Numpad7", "ArrowUp"), empty for
// one a PC keyboard has not.
std::string_view usagecode(int usage);

// The DOM's key for a key that types no character of its own ("ArrowUp", "F1",
// "Shift"; on the keypad "/" ... "+" and "Enter", and its digits and point as
// characters with Num Lock, cursor keys without). Empty for the main block's
// character keys (their key is what they type) and for unknown usages.
std::string_view usagekey(int usage, bool numlock);

// Printable ASCII c (' ' ... '~') as a key: the string of that one character.
std::string_view asciikey(int c);

// Bytes in the UTF-8 sequence that `first` starts; 0 for a byte that starts none.
int utf8length(unsigned char first);
