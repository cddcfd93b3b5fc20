// Asking the terminal on standard output what pictures it shows: kitty
// graphics, sixel or neither (character cells), and its cell size in pixels.
#pragma once

#include <string>

#include "platform/native/terminal/answers.h"

struct termcaps {
    pixkind kind = pixnone;
    int cellw = 0, cellh = 0;   // a cell in pixels, 0 when not known
    bool synced = false;        // synchronized output is understood
    bool asked = false;         // `before` and the questions were written
    bool heard = false;         // its answers come where we read (keyboardlisten)
};

// Writes `before` (bytes the screen needs first, may be empty) and then the
// questions, and waits for the answers a moment at most; from then on the
// console takes the terminal's answers out of the input whenever they come.
// Asks nothing (and writes nothing) inside tmux or screen, without a keyboard
// that is the same terminal, or in the background: then `kind` is pixnone.
termcaps probe(const std::string& before);
